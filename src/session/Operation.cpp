#include "session/Operation.h"

#include "session/Session.h"

namespace kivo::session {

Operation::Operation(Session& session, bool blocking) : session_(session), blocking_(blocking) {}

Operation::~Operation() = default;

void Operation::finish(Outcome outcome) {
  if (ended_) return;
  ended_ = true;
  outcome_ = std::move(outcome);
  onEnded();
  session_.finished(*this);
}

void Operation::queue(std::string_view verb, int32_t code, std::string_view argument, bool secret) {
  session_.pipeline().queue(verb, code, argument, this, secret);
}

void Operation::release() {
  session_.sendNext();
}

bool Operation::idle() const {
  return !session_.pipeline().queues(this) && !session_.pipeline().owesReplyTo(this);
}

void Operation::stop(int32_t answered) {
  if (answered == ftpSize) release();
}

void Operation::report(const Reply& reply) {
  session_.reportReply(reply);
}

void Operation::refuse(const Reply& reply) {
  session_.pipeline().dropQueued(this);
  finish(Outcome::error(mrProtocol, reply.text));
}

} // namespace kivo::session
