#include "security/PasswordArgument.h"

namespace kivo::security {

std::string hashLoginArgument(const session::Session& session, const std::string& password) {
  (void)session;
  return password;
}

} // namespace kivo::security
