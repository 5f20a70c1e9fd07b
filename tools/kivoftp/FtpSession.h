// One kivoftp session: an Ftp object set up from the options, logged in, in either engine.
#pragma once

#include "Credentials.h"
#include "EventWaiter.h"
#include "FailureMessage.h"
#include "Options.h"

#include <kivoftp/Ftp.h>

#include <functional>
#include <optional>
#include <string>

namespace kivoftp {

/// Owns the Ftp object. In blocking mode each step is one blocking call; with --timeout 0 each
/// step starts its commands and the thread's event loop runs until the step's final reply.
class FtpSession {
public:
  /// Makes the Ftp object with the options' time-out (0 selects the event-driven engine).
  explicit FtpSession(const Options& options);
  /// Logs out when still logged in.
  ~FtpSession();
  FtpSession(const FtpSession&) = delete;
  FtpSession& operator=(const FtpSession&) = delete;

  /// Applies time-out, proxy, TLS and trace, connects, logs in and changes to directory ("" =
  /// stay).
  kivo::Status open(const FtpUrl& url, const Credentials& login);
  /// Connects and logs in again as open() did (closing what is left of the old connection
  /// first), and changes to the same directory.
  kivo::Status reopen();
  /// Runs one operation: blocking, the call itself; event-driven, the call and then the
  /// thread's loop until the object has nothing in flight. A failure is kept as failure(),
  /// naming subject (a path; "" for none) and the stage.
  kivo::Status run(Stage stage, const std::string& subject,
                   const std::function<kivo::Status(kivo::Ftp&)>& start);
  /// Sends one raw command (each under the session's own time-out) and returns its reply text.
  kivo::Status command(const std::string& subject, const std::string& line, std::string* reply);
  /// Changes the remote directory with "CWD".
  kivo::Status changeDirectory(const std::string& directory);
  /// Asks the server for its directory with "PWD".
  kivo::Status printDirectory(std::string* directory);
  /// Sends QUIT and closes; failures are not reported.
  void close();

  /// Fails with status (0 for a problem the tool found itself) and text without asking the
  /// server; exitCode overrides the exit status the stage and status would give.
  kivo::Status refuse(Stage stage, const std::string& subject, kivo::Status status,
                      std::string text, ExitCode exitCode = kExitOk);
  /// The Ftp object, for a command's settings and event receivers.
  kivo::Ftp& ftp() { return ftp_; }
  /// True when the options chose the event-driven engine.
  bool eventDriven() const { return eventDriven_; }

  /// The last failure (stage, subject, status and the library's text).
  const Failure& failure() const { return failure_; }
  /// Marks the last failure as printed.
  void failureReported() { failure_.reported = true; }
  /// Adds a note to the last failure (what the user may do about it).
  void noteFailure(std::string note) { failure_.note = std::move(note); }

private:
  // Records the failure of a failed status (the Error event's text, else the error record's).
  kivo::Status finish(kivo::Status status, Stage stage, const std::string& subject);
  // Authentication, certificate checks and the client certificate, from the options and the
  // URL's scheme.
  kivo::Status applyTls(const FtpUrl& url);

  kivo::Ftp ftp_;
  EventWaiter waiter_;
  uint32_t cookie_ = 0;
  bool eventDriven_ = false;
  bool trace_;
  std::optional<std::string> traceFile_;
  std::optional<ProxyUrl> proxy_;
  std::optional<int32_t> tls_;
  bool insecure_ = false;
  std::optional<std::string> caFile_;
  std::optional<std::string> certFile_;
  std::optional<std::string> keyFile_;
  Failure failure_;
  std::string endpoint_;      ///< "host:port" the session connects to (a proxy's when there is one)
  std::optional<FtpUrl> url_; ///< what open() was given, for reopen()
  std::optional<Credentials> login_;
  bool open_ = false;
};

/// The status of a local problem the tool found itself (it names no library code).
inline constexpr kivo::Status kLocalProblem = 0;

} // namespace kivoftp
