// The secure-channel steps of the login chain: AUTH with its fallbacks, the TLS handshake it
// starts, CCC and the return to the clear, and the rule that a login asked to be secure never
// completes, nor sends a credential, while the control connection is in the clear.
#include "security/LoginOperation.h"

#include "session/Session.h"

#include <kivoftp/Constants.h>

namespace kivo::security {
namespace {

using session::Outcome;

const char kBytesAfterAuth[] =
    "The server sent more than its reply to AUTH before the TLS handshake; none of it is taken "
    "as a reply, and the login is refused.";

} // namespace

bool LoginOperation::isAuth(int32_t command) {
  return command == ftpAuthTlsP || command == ftpAuthTls || command == ftpAuthSsl;
}

bool LoginOperation::secureControlAsked() const {
  const int32_t authentication = session_.options().authentication;
  return (authentication & (atImplicitControl | atExplicitControl | atExplicitAutoControl)) != 0 ||
         authentication == atImplicitLogin;
}

bool LoginOperation::explicitControl() const {
  return (session_.options().authentication & (atExplicitControl | atExplicitAutoControl)) != 0;
}

bool LoginOperation::controlInTheClear() const {
  return secureControlAsked() && !session_.controlConnection().Secured();
}

// AUTH accepted: the control connection secures itself before it carries the next command.
// Whatever the server sent after its reply came in the clear and is no reply of the secured
// session. When the handshake fails the connection closes, so nothing more goes out.
void LoginOperation::onAuthAccepted(int32_t answered) {
  session::Session& s = session_;
  if (s.pipeline().holdsReceivedBytes())
    return failClosed(Outcome::error(mrProtocol, kBytesAfterAuth));
  s.forgetControlError();
  switchingSecurity_ = true;
  const int32_t protocol = answered == ftpAuthSsl ? secureAuto : secureTLS;
  // The handshake may end at once (the server's answer was already there).
  if (Status secured = s.controlConnection().setProtocol(protocol); failed(secured)) {
    s.pipeline().dropQueued(this);
    return finish(connectionFailure(secured));
  }
  // Some servers take AUTH TLS-P and AUTH SSL to mean protected data connections, so a session
  // whose data connections stay clear says so with PROT C.
  const int32_t authentication = s.options().authentication;
  if (authentication == atExplicitNormal || !protectsData()) return send("PBSZ 0", ftpPBSZ);
  send("USER", ftpUser, s.login().user);
}

bool LoginOperation::protectsData() const {
  return (session_.options().authentication & atSecureData) != 0;
}

// PBSZ 0, answered or refused, is followed by PROT; a refused PROT P fails the login (the data
// would go in the clear), a refused PROT C does not (the server protects the data itself or
// keeps it clear anyway); after PROT comes USER.
void LoginOperation::onProtectionReply(const session::Reply& reply, int32_t answered) {
  if (answered == ftpPBSZ) return send(protectsData() ? "PROT P" : "PROT C", ftpPROT);
  if (reply.refusal() && protectsData()) return refuse(reply);
  if (!reply.refusal() && protectsData()) session_.noteDataProtected();
  send("USER", ftpUser, session_.login().user);
}

// A refused AUTH falls back to the next weaker argument; when all three are refused the login
// fails with the last text and the connection closes: it never goes on in the clear.
void LoginOperation::onAuthRefused(const session::Reply& reply, int32_t answered) {
  if (answered == ftpAuthTlsP) return send("AUTH", ftpAuthTls, "TLS");
  if (answered == ftpAuthTls) return send("AUTH", ftpAuthSsl, "SSL");
  failClosed(Outcome::error(mrProtocol, reply.text));
}

// CCC accepted: TLS ends on the control connection (close_notify both ways) and the commands
// that follow go out in the clear; the data connections stay protected.
void LoginOperation::onClearAccepted() {
  session_.forgetControlError();
  switchingSecurity_ = true;
  if (Status cleared = session_.controlConnection().EndTls(); failed(cleared))
    return finish(connectionFailure(cleared));
  if (!askFeatures()) release();
}

Outcome LoginOperation::connectionFailure(Status status) const {
  const session::Session& s = session_;
  if (s.lastControlError() == 0) return Outcome::component(status);
  return Outcome::relayed(s.lastControlError(), s.lastControlErrorText());
}

void LoginOperation::failClosed(Outcome outcome) {
  session_.pipeline().dropQueued(this);
  finish(std::move(outcome));
  session_.dropControl();
}

} // namespace kivo::security
