// Login and Logout, and the login reactions of the reply machine (greeting, password request,
// logged in) with every FTP-level proxy sequence.
#pragma once

#include "session/LoginHooks.h"
#include "session/Session.h"

#include <kivoftp/Status.h>

#include <cstdint>
#include <memory>
#include <string>

namespace kivo::security {

/// Connects (remoteName given, "ftp://" prefix dropped) and logs in, or sends "REIN" on the
/// open connection. Blocking operation waits for 230 (or 220 without a user).
Status login(session::Session& session, const std::string& remoteName, const std::string& user,
             const std::string& password, const std::string& account, int32_t remotePort);
/// Sends "QUIT"; in blocking operation waits up to 3000 ms for the server to close, then
/// aborts the connection. Always 0.
Status logout(session::Session& session);
/// Empties the queue and resets the control connection before it connects.
void connectPrelude(session::Session& session);

/// The reactions to install with Session::setLoginHooks.
std::unique_ptr<session::LoginHooks> makeLoginReactions(session::Session& session);

} // namespace kivo::security
