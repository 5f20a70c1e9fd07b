// SessionSteps: one step at a time on a session, with the step's result in either engine. In
// event-driven operation a step is started and the thread's loop runs until the session is no
// longer busy; the result is then the transfer's own, or read from the command's reply. With a
// retry count, a step that fails transiently is tried again after a wait on the loop, the
// session logged in again first when its control connection was lost.
#pragma once

#include "multi/MultiFileCall.h"

#include <kivoftp/Ftp.h>
#include <kivoftp/FtpEvents.h>
#include <kivoftp/Status.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>

namespace kivo::multi {

class SessionSteps : public FtpEvents {
public:
  /// Tells of a retry: what, why, attempt of attempts, the wait in milliseconds.
  using RetryNews = std::function<void(const std::string& what, const std::string& reason,
                                       int32_t attempt, int32_t attempts, int32_t delayMs)>;

  /// Watches ftp's events for the length of the call.
  SessionSteps(Ftp& ftp, MultiFileCall& call);
  ~SessionSteps() override;
  SessionSteps(const SessionSteps&) = delete;
  SessionSteps& operator=(const SessionSteps&) = delete;

  Ftp& ftp() { return ftp_; }
  bool blocking() const { return blocking_; }

  /// Retries (0 = none) of each step, the first wait, and where a new login goes.
  void setRetries(int32_t retries, int32_t delayMs, std::string directory, RetryNews news);
  /// Where a new login goes from now on.
  void setDirectory(std::string directory) { directory_ = std::move(directory); }

  /// A transfer that start begins (Retrieve, Store, List, MachineList): its result; reason:
  /// why it failed.
  Status transfer(const std::function<Status(Ftp&)>& start, std::string* reason);
  /// One command: 0 when its reply is 1xx to 3xx; else mrProtocol (reason: the reply) or the
  /// connection's failure. reply: the reply's text (may be nullptr).
  Status command(const std::string& line, std::string* reply, std::string* reason);
  /// Runs step until it succeeds, fails for good or the retries are spent; what names it in
  /// the retry news. firstAttempt: the attempts made already (a step retried later).
  Status withRetries(const std::string& what,
                     const std::function<Status(std::string* reason)>& step, std::string* reason,
                     int32_t firstAttempt = 1);
  /// The attempts one step may take.
  int32_t attempts() const { return retries_ + 1; }
  /// The wait before retry number attempt.
  int32_t retryWait(int32_t attempt);
  /// Waits on the loop (an abort ends the wait early).
  void pause(int32_t ms);
  /// The control connection is open.
  bool connected() const;
  /// Logs in again as the last Login did and enters the retry directory.
  Status reconnect(std::string* reason);

  /// Called with the byte count of the transfer in flight.
  std::function<void(int64_t)> onBytes;

  void Progress(int32_t ftpCmd, int32_t status, const std::string& reply, int32_t count,
                int32_t size) override;
  void Progress64(int32_t ftpCmd, int32_t status, const std::string& reply, int32_t countLow,
                  int32_t countHigh, int32_t sizeLow, int32_t sizeHigh) override;

private:
  void waitIdle();
  std::string failureText(Status status) const;

  Ftp& ftp_;
  MultiFileCall& call_;
  uint32_t cookie_ = 0;
  bool blocking_ = true;
  int32_t retries_ = 0;
  int32_t delayMs_ = 0;
  std::string directory_;
  RetryNews news_;
  std::mt19937 random_;
  /// The last refusal's reply (event-driven operation reads a step's reason from it).
  std::string refusal_;
};

} // namespace kivo::multi
