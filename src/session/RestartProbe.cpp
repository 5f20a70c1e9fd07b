#include "session/RestartProbe.h"

#include "session/Session.h"

namespace kivo::session {

void RestartProbe::start() {
  session_.noteRestartSupport(false, false);
  queue("REST", ftpRestart, "100");
  session_.sendNext();
}

void RestartProbe::onReply(const Reply& reply, int32_t) {
  if (reply.preliminary()) return;
  session_.fireReplyProgress(ftpRestart, reply.refusal() ? ftpError : ftpOk, reply.text);
  if (step_ == Step::Resetting) return finish(Outcome::ok());
  session_.noteRestartSupport(!reply.refusal(), true);
  if (reply.refusal()) return finish(Outcome::ok());
  step_ = Step::Resetting;
  queue("REST", ftpRestart, "0");
  session_.sendNext();
}

} // namespace kivo::session
