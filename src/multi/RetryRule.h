// RetryRule: which failures a retry may cure, and how long to wait before each retry.
#pragma once

#include <kivoftp/Status.h>

#include <cstdint>
#include <random>
#include <string_view>

namespace kivo::multi {

/// A failure that may pass: the replies 421, 425, 426, 450 and 451 (reason: the server's reply
/// text), a transfer that ended short (its data connection cut before the server's 2xx), a reset,
/// cut or refused connection, an unreachable network, a time-out, a name service that says try
/// again, a failed TLS handshake on a connection. Not: any other reply (530, 550, 553, ...), a
/// refused certificate, a local file's error, an abort, a mismatch found by a check.
bool isTransient(Status status, std::string_view reason);

/// The wait before retry number attempt (1 = the first): base doubled for each earlier retry,
/// at most 60 s, then scaled by a random factor from 0.5 to 1.5.
int32_t retryDelay(int32_t base, int32_t attempt, std::mt19937& random);

} // namespace kivo::multi
