// kivoftp's exit statuses: one per kind of failure, so a script can tell them apart.
#pragma once

#include <kivoftp/Status.h>

#include <string_view>
#include <vector>

namespace kivoftp {

/// The exit statuses of kivoftp.
enum ExitCode : int {
  kExitOk = 0,
  kExitFailure = 1,    ///< any other failure
  kExitUsage = 2,      ///< the command line is wrong
  kExitResolve = 3,    ///< the host name did not resolve
  kExitConnect = 4,    ///< no connection, or the server went silent (time-out)
  kExitLogin = 5,      ///< the server refused the login
  kExitRemote = 6,     ///< the server refused a command: a missing or protected file or directory
  kExitLocal = 7,      ///< a local file could not be read or written
  kExitIncomplete = 8, ///< a transfer ended short or was cut
  kExitTls = 9,        ///< the TLS handshake or the certificate check failed
  kExitSomeFiles = 10, ///< a multi-file call: some files failed
  kExitVerify = 11,    ///< a file changed since its partial copy, or differs after a transfer
};

/// What the tool was doing when a failure happened.
enum class Stage {
  Connect,  ///< resolving the name and connecting
  Login,    ///< the greeting and the login sequence
  Command,  ///< a command on the logged-in session
  Transfer, ///< a transfer on a data connection
  Local,    ///< a check of the tool's own (local files, arguments), before or after connecting
};

/// The exit status of a failed status in a stage.
ExitCode exitCodeFor(Stage stage, kivo::Status status);

/// One documented exit status.
struct ExitCodeDoc {
  ExitCode code;
  std::string_view meaning;
};
/// Every exit status with what it means, in order (for --help and the manual page).
const std::vector<ExitCodeDoc>& exitCodeDocs();

} // namespace kivoftp
