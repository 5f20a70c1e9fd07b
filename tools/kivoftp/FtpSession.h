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
  /// stay). The login is kept (and wiped at the end) for reopen().
  kivo::Status open(const FtpUrl& url, const Credentials& login);
  /// Takes in what happened while no operation ran (a server that closed an idle session, a
  /// 421) and tells whether the control connection is still up; lostReason() says why not.
  bool connected();
  /// Why the connection went, as the server or the connection said it ("" when unknown).
  const std::string& lostReason() const { return lostReason_; }
  /// Connects and logs in again as open() did, then changes to directory ("" = stay).
  kivo::Status reopen(const std::string& directory);

  /// Ctrl-C: stops the transfer in flight (ABOR), and no further operation starts (each fails
  /// with mrAbort) until clearInterrupt().
  void interrupt();
  /// Ctrl-C twice: ends whatever runs at once, the connection with it.
  void abortAll();
  /// New operations may start again.
  void clearInterrupt() { interrupted_ = false; }
  /// Asked before each operation starts: an interrupt is on its way (a pipe the loop has not
  /// read yet); nullptr for none.
  void setInterruptProbe(std::function<bool()> probe) { interruptProbe_ = std::move(probe); }
  /// An interrupt has stopped the command.
  bool interrupted() const { return interrupted_; }
  /// Closes what is left of the connection, then connects and logs in again as open() did and
  /// changes to the URL's directory (a retry after a lost connection).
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
  /// "host:port" the session connects to (a proxy's when there is one).
  const std::string& endpoint() const { return endpoint_; }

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
  // Connects and logs in with the kept URL and login.
  kivo::Status logIn();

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
  std::string endpoint_; ///< "host:port" the session connects to (a proxy's when there is one)
  bool open_ = false;
  FtpUrl url_;
  Credentials login_;
  std::string lostReason_;
  bool interrupted_ = false;
  std::function<bool()> interruptProbe_;
};

/// The status of a local problem the tool found itself (it names no library code).
inline constexpr kivo::Status kLocalProblem = 0;

} // namespace kivoftp
