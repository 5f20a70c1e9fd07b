#include "session/CommandOperation.h"

#include "common/CodePage.h"
#include "session/Session.h"

namespace kivo::session {

CommandOperation::CommandOperation(Session& session, bool blocking, std::vector<Command> commands,
                                   int32_t expected)
    : Operation(session, blocking), commands_(std::move(commands)), expected_(expected) {}

bool CommandOperation::bindResult(Variant& result) {
  resultPending_ = result_.bind(result, false);
  return resultPending_;
}

void CommandOperation::start() {
  for (const Command& command : commands_) {
    if (command.secretLine)
      queue(command.secretLine->view(), command.code, {}, true);
    else
      queue(command.verb, command.code, command.argument);
  }
  commands_.clear();
  if (session_.sendNext() != 0 || ended()) return;
  // An empty command text queues nothing: a blocking wait then ends by its time-out.
  if (idle() && !blocking()) finish(Outcome::ok());
}

void CommandOperation::onReply(const Reply& reply, int32_t answered) {
  if (resultPending_) {
    resultPending_ = false;
    result_.appendText(reply.text, session_.pipeline().names());
    result_.commit();
  }
  if (reply.refusal()) {
    report(reply);
    refuse(reply);
    return;
  }
  if (blocking() && !reply.preliminary() &&
      (expected_ == 0 ? reply.code <= 399 : reply.code == expected_))
    satisfied_ = true;
  if (reply.code != 332 && !reply.preliminary() && idle() && (!blocking() || satisfied_)) {
    // The last reply: the operation has ended once its final event is delivered, so that a
    // handler may start the next one.
    noteDirectory(reply, answered);
    finish(Outcome::ok());
    report(reply);
    return;
  }
  report(reply);
  react(reply, answered);
  endIfDone();
}

// A 257 reply to PWD names the directory between its first two double quotes.
void CommandOperation::noteDirectory(const Reply& reply, int32_t answered) {
  if (reply.code != 257 || answered != ftpPrintDirectory) return;
  const std::string& text = reply.text;
  const size_t open = text.find('"');
  const size_t close = open == std::string::npos ? open : text.find('"', open + 1);
  const Coding names = session_.pipeline().names();
  session_.setCurrentDirectory(
      close == std::string::npos ? std::string()
                                 : fromCodePage(toCodePage(text.substr(open + 1, close - open - 1),
                                                           kTextReplacement, names),
                                                names));
}

// What a reply makes this operation do next.
void CommandOperation::react(const Reply& reply, int32_t answered) {
  switch (reply.code) {
  case 200:
  case 202:
  case 213:
  case 350:
    return release();
  case 257:
    noteDirectory(reply, answered);
    return stop(answered);
  case 332:
    queue("ACCT", ftpAccount, session_.login().account.view(), true);
    return release();
  default:
    return stop(answered);
  }
}

// The operation is over once nothing of it is left to send or to hear, unless a blocking
// wait has not seen its reply yet: that wait goes on until its time-out.
void CommandOperation::endIfDone() {
  if (ended() || !idle()) return;
  if (!blocking() || satisfied_) finish(Outcome::ok());
}

// A Result still bound when the operation ends without its reply is let go, so that no later
// reply writes into a variable the caller may no longer hold.
void CommandOperation::onTimeout(Outcome why) {
  resultPending_ = false;
  result_ = VariantSink();
  finish(std::move(why));
}

void CommandOperation::onControlLost(Outcome why) {
  resultPending_ = false;
  result_ = VariantSink();
  finish(std::move(why));
}

} // namespace kivo::session
