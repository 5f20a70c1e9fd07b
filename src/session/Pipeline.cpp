#include "session/Pipeline.h"

#include "common/CodePage.h"
#include "session/CommandLine.h"

#include <kivoftp/Constants.h>

#include <algorithm>

namespace kivo::session {
namespace {

// Bytes taken off the control connection per read.
constexpr size_t kReadChunk = 16 * 1024;

} // namespace

void Pipeline::queue(std::string_view verb, int32_t code, std::string_view argument,
                     Operation* owner, bool secret) {
  const Utf8CodePageScope names(utf8Names_);
  std::string line;
  if (composeCommand(verb, argument, &line))
    queue_.push(QueuedCommand(std::move(line), code, owner, secret));
}

void Pipeline::queueFirst(std::string_view verb, int32_t code, std::string_view argument,
                          Operation* owner) {
  const Utf8CodePageScope names(utf8Names_);
  std::string line;
  if (composeCommand(verb, argument, &line))
    queue_.pushFront(QueuedCommand(std::move(line), code, owner, false));
}

Status Pipeline::sendNext(Operation** owner) {
  if (awaitingReply() || queue_.empty()) return 0;
  QueuedCommand head = queue_.pop();
  if (owner != nullptr) *owner = head.owner;
  return send(head);
}

Status Pipeline::send(QueuedCommand& command) {
  current_ = command.code;
  const Status sent = link_.sendLine(command.bytes, command.secret);
  // A command that did not go out is owed nothing.
  if (!failed(sent)) owed_.push_back(Owed{command.owner, command.code});
  return sent;
}

Status Pipeline::sendAhead(std::string_view line, int32_t code, Operation* owner) {
  current_ = code;
  const Status sent = link_.sendLine(line, false);
  if (!failed(sent)) owed_.push_back(Owed{owner, code});
  return sent;
}

Status Pipeline::sendKeepalive(Operation* owner) {
  const Status sent = link_.sendLine("NOOP\r\n", false);
  if (!failed(sent)) owed_.push_back(Owed{owner, ftpNoOperation, true});
  return sent;
}

Status Pipeline::sendBytes(const uint8_t* data, size_t size, bool urgent) {
  return link_.sendBytes(data, size, urgent);
}

void Pipeline::expectReply(int32_t code, Operation* owner) {
  owed_.push_back(Owed{owner, code});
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
}

Status Pipeline::receive(bool untilEmpty) {
  for (;;) {
    if (received_.size() != kReadChunk) received_.resize(kReadChunk);
    size_t got = 0;
    const Status status =
        link_.receive(reinterpret_cast<uint8_t*>(received_.data()), kReadChunk, &got);
    if (failed(status)) return status;
    if (got == 0) return 0;
    if (Status framed = framer_.push(std::string_view(received_.data(), got)); failed(framed))
      return framed;
    if (got < kReadChunk && !untilEmpty) return 0;
  }
}

bool Pipeline::nextReply(Reply* reply, Addressee* to) {
  ReplyFramer::Framed framed;
  if (!framer_.pop(&framed)) return false;
  const Utf8CodePageScope names(utf8Names_);
  reply->text = fromCodePage(framed.bytes);
  *to = Addressee{nullptr, current_, owed_.empty()};
  if (!owed_.empty()) {
    // Without keepalives owed this is the oldest command owed.
    const bool keepaliveReply = framed.code == 200;
    auto at = std::find_if(owed_.begin(), owed_.end(),
                           [&](const Owed& o) { return o.keepalive == keepaliveReply; });
    if (at == owed_.end()) at = owed_.begin();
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
