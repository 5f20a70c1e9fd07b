// One kivoftp session: an Ftp object set up from the options, logged in, in either engine.
#pragma once

#include "Credentials.h"
#include "EventWaiter.h"
#include "Options.h"

#include <kivoftp/Ftp.h>

#include <functional>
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
  /// Runs one operation: blocking, the call itself; event-driven, the call and then the
  /// thread's loop until the object has nothing in flight.
  kivo::Status run(const std::function<kivo::Status(kivo::Ftp&)>& start);
  /// Runs a property call that always waits for its reply itself (Directory get and put).
  kivo::Status runWaiting(const std::function<kivo::Status(kivo::Ftp&)>& call);
  /// Sends QUIT and closes; failures are not reported.
  void close();

  /// Fails with status and text without asking the server (a check of the tool's own).
  kivo::Status refuse(kivo::Status status, std::string text);
  /// The Ftp object, for a command's settings and event receivers.
  kivo::Ftp& ftp() { return ftp_; }

  /// The description of the last failure (error record or Error event).
  const std::string& failureText() const { return failureText_; }

private:
  // Records the failure text of a failed status (the Error event's, else the error record's).
  kivo::Status finish(kivo::Status status);
  // Authentication, certificate checks and the client certificate, from the options and the
  // URL's scheme.
  kivo::Status applyTls(const FtpUrl& url);

  kivo::Ftp ftp_;
  EventWaiter waiter_;
  uint32_t cookie_ = 0;
  bool eventDriven_ = false;
  bool trace_;
  std::optional<ProxyUrl> proxy_;
  std::optional<int32_t> tls_;
  bool insecure_ = false;
  std::optional<std::string> caFile_;
  std::optional<std::string> certFile_;
  std::optional<std::string> keyFile_;
  std::string failureText_;
  bool open_ = false;
};

} // namespace kivoftp
