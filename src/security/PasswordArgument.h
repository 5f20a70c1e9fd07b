// The text sent as the PASS argument of a hash login.
#pragma once

#include "session/Session.h"

#include <string>

namespace kivo::security {

/// The password as a hash login sends it.
std::string hashLoginArgument(const session::Session& session, const std::string& password);

} // namespace kivo::security
