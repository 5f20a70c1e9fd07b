// LoginHooks: the login reactions of the reply machine (greeting, password request, logged
// in). The security layer implements them; without them those replies start nothing.
#pragma once

#include <kivoftp/Status.h>

namespace kivo::session {

class LoginHooks {
public:
  virtual ~LoginHooks() = default;
  /// A 220 reply; returns the status of the reaction's tail.
  virtual Status onGreeting() = 0;
  /// A 331 or 333 answering USER or ACCT.
  virtual Status onPasswordRequest() = 0;
  /// A 230, 231 or 232 reply.
  virtual Status onLoggedIn() = 0;
};

} // namespace kivo::session
