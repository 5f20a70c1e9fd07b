// Mapping of system error numbers and resolver failures to ErrorConstants codes.
#pragma once

#include <cstdint>

namespace kivo::transport {

/// ErrorConstants code for an errno value (mrError for values without a counterpart).
int32_t errorFromErrno(int error);
/// ErrorConstants code for a getaddrinfo() result (EAI_SYSTEM uses systemErrno).
int32_t errorFromResolver(int gaiError, int systemErrno);

} // namespace kivo::transport
