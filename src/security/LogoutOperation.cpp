#include "security/LogoutOperation.h"

#include "session/DataConnectionUser.h"
#include "session/Session.h"

#include <kivoftp/Constants.h>

namespace kivo::security {

void LogoutOperation::start() {
  session::Session& s = session_;
  s.setLoggedOut(true);
  s.forgetCredentials();
  s.forgetServerFeatures();
  // A transfer in flight is given up, and QUIT goes out at once, also while a reply is owed.
  if (session::DataConnectionUser* transfer = s.dataUser()) transfer->abandon();
  if (s.controlConnection().State() != tcpClosed) {
    if (Status sent = s.pipeline().sendAhead("QUIT", ftpQuit, this); failed(sent))
      return finish(session::Outcome::component(sent));
  }
  if (s.controlConnection().State() == tcpClosed) finish(session::Outcome::ok());
}

void LogoutOperation::onReply(const session::Reply& reply, int32_t) {
  if (!reply.refusal()) report(reply);
  if (!blocking() && idle()) finish(session::Outcome::ok());
}

void LogoutOperation::onControlLost(session::Outcome) {
  finish(session::Outcome::ok());
}

// A server that has not closed within the wait is cut off.
void LogoutOperation::onTimeout(session::Outcome) {
  session_.controlConnection().Abort();
  finish(session::Outcome::ok());
}

bool LogoutOperation::waitOver() const {
  return ended() || session_.controlConnection().State() == tcpClosed;
}

} // namespace kivo::security
