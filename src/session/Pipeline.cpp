#include "session/Pipeline.h"

#include "common/CodePage.h"
#include "session/CommandLine.h"

#include <kivoftp/Constants.h>

#include <algorithm>
#include <utility>

namespace kivo::session {
namespace {

// Bytes taken off the control connection per read.
constexpr size_t kReadChunk = 16 * 1024;

} // namespace

void Pipeline::queue(std::string_view verb, int32_t code, std::string_view argument,
                     Operation* owner, bool secret) {
  if (secret) {
    Secret line;
    if (composeCommand(verb, argument, &line, names()))
      queue_.push(QueuedCommand(std::move(line), code, owner));
    return;
  }
  std::string line;
  if (composeCommand(verb, argument, &line, names()))
    queue_.push(QueuedCommand(std::move(line), code, owner));
}

void Pipeline::queueFirst(std::string_view verb, int32_t code, std::string_view argument,
                          Operation* owner) {
  std::string line;
  if (composeCommand(verb, argument, &line, names()))
    queue_.pushFront(QueuedCommand(std::move(line), code, owner));
}

Status Pipeline::sendNext(Operation** owner) {
  if (awaitingReply() || queue_.empty()) return 0;
  QueuedCommand head = queue_.pop();
  if (owner != nullptr) *owner = head.owner;
  return send(head);
}

Status Pipeline::send(QueuedCommand& command) {
  return sendLine(command.bytes(), command.secret, command.code, command.owner, false);
}

Status Pipeline::sendAhead(std::string_view verb, int32_t code, Operation* owner) {
  std::string line;
  composeCommand(verb, {}, &line, names());
  return sendLine(line, false, code, owner, false);
}

Status Pipeline::sendKeepalive(Operation* owner) {
  const int32_t current = current_;
  std::string line;
  composeCommand("NOOP", {}, &line, names());
  const Status sent = sendLine(line, false, ftpNoOperation, owner, true);
  current_ = current;
  return sent;
}

Status Pipeline::sendLine(std::string_view line, bool secret, int32_t code, Operation* owner,
                          bool keepalive) {
  takeArrived();
  // The connection failed (or its bytes could not be followed) while what had arrived was
  // taken in: nothing goes out, and the failure is the send's (and the next receive()'s).
  if (failed(held_)) return held_;
  current_ = code;
  const Status sent = link_.sendLine(line, secret);
  // A command that did not go out is owed nothing.
  if (!failed(sent)) owed_.push_back(Owed{owner, code, keepalive, ++sent_});
  return sent;
}

void Pipeline::takeArrived() {
  if (failed(held_)) return;
  const size_t before = framer_.readyCount();
  if (Status taken = read(false); failed(taken)) held_ = taken;
  if ((failed(held_) || framer_.readyCount() > before) && arrivedBeforeSend_) arrivedBeforeSend_();
}

Status Pipeline::sendBytes(const uint8_t* data, size_t size, bool urgent) {
  return link_.sendBytes(data, size, urgent);
}

void Pipeline::expectReply(int32_t code, Operation* owner) {
  owed_.push_back(Owed{owner, code, false, sent_});
  current_ = code;
}

bool Pipeline::owesReplyTo(const Operation* owner) const {
  return std::any_of(owed_.begin(), owed_.end(), [&](const Owed& o) { return o.owner == owner; });
}

bool Pipeline::owesKeepaliveTo(const Operation* owner) const {
  return std::any_of(owed_.begin(), owed_.end(),
                     [&](const Owed& o) { return o.keepalive && o.owner == owner; });
}

void Pipeline::release(const Operation* owner) {
  queue_.removeOwnedBy(owner);
  for (Owed& owed : owed_)
    if (owed.owner == owner) owed.owner = nullptr;
}

void Pipeline::reset() {
  queue_.clear();
  owed_.clear();
  framer_.reset();
  held_ = 0;
}

Status Pipeline::receive(bool untilEmpty) {
  if (failed(held_)) return std::exchange(held_, 0);
  return read(untilEmpty);
}

Status Pipeline::read(bool untilEmpty) {
  for (;;) {
    if (received_.size() != kReadChunk) received_.resize(kReadChunk);
    size_t got = 0;
    const Status status =
        link_.receive(reinterpret_cast<uint8_t*>(received_.data()), kReadChunk, &got);
    if (failed(status)) return status;
    if (got == 0) return 0;
    if (Status framed = framer_.push(std::string_view(received_.data(), got), sent_);
        failed(framed)) {
      link_.traceNote("reply: what came is no reply; the connection cannot be followed");
      return framed;
    }
    if (got < kReadChunk && !untilEmpty) return 0;
  }
}

bool Pipeline::nextReply(Reply* reply, Addressee* to) {
  ReplyFramer::Framed framed;
  if (!framer_.pop(&framed)) return false;
  // The trace shows each reply as it was framed, when it is handed out.
  link_.traceReply(framed.bytes);
  reply->text = fromCodePage(framed.bytes, names());
  *to = Addressee{nullptr, current_, true};
  // Only a command sent before the reply's first byte arrived can be answered by it.
  const auto askedBefore = [&](const Owed& o) { return o.sent <= framed.stamp; };
  const auto firstLater = std::find_if_not(owed_.begin(), owed_.end(), askedBefore);
  if (firstLater != owed_.begin()) {
    // Without keepalives owed this is the oldest command owed.
    const bool keepaliveReply = framed.code == 200;
    auto at = std::find_if(owed_.begin(), firstLater,
                           [&](const Owed& o) { return o.keepalive == keepaliveReply; });
    if (at == firstLater) at = owed_.begin();
    to->unsolicited = false;
    to->owner = at->owner;
    to->answered = at->code;
    to->keepalive = at->keepalive;
    // A preliminary reply (1xx) leaves the final one still to come.
    if (framed.code >= 200) owed_.erase(at);
  }
  reply->code = normalisedCode(framed.code, to->answered);
  return true;
}

} // namespace kivo::session
