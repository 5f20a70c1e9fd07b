// PoolJob: one file's transfer as a transfer pool runs it.
#pragma once

#include <kivoftp/Ftp.h>
#include <kivoftp/Status.h>

#include <functional>
#include <string>

namespace kivo::multi {

struct PoolJob {
  /// Starts the file's transfer on a session: an extra one runs event-driven and the status
  /// is that of the start; the caller's own session blocks and it is the transfer's result.
  std::function<Status(Ftp& session)> start;
  /// Reports the file (its texts) once its transfer ended with status (reason: its error's
  /// text, "" on success); runs in the file's turn of the call's results.
  std::function<void(Status status, const std::string& reason)> end;
  /// Whether a failure (status, reason) is tried again on the caller's own session once the
  /// pool is done (nullptr: never); the file's place in the results waits for it meanwhile.
  std::function<bool(Status status, const std::string& reason)> retriesLater;
  /// That retry, after the failure reason: its result (why: its failure's text).
  std::function<Status(const std::string& reason, std::string* why)> retry;
};

} // namespace kivo::multi
