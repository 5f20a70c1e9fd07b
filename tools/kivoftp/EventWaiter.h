// Drives the thread's event loop until the Ftp object says the operation in flight has ended.
#pragma once

#include <kivoftp/Ftp.h>

#include <cstdint>
#include <string>

namespace kivoftp {

/// Listens to an Ftp object's Error events and runs the loop until the object is no longer
/// busy (Ftp::get_Busy): the library tells when an operation is over, whatever its commands.
class EventWaiter : public kivo::FtpEvents {
public:
  /// Watches ftp's events (the caller advises it to the object).
  explicit EventWaiter(kivo::Ftp& ftp) : ftp_(ftp) {}

  /// Starts watching for the failure of a new operation.
  void begin();
  /// Runs EventLoop::current() until the operation has ended; 0 or its failure (the first
  /// Error event since begin()). The object's own ReplyTimeOut bounds a silent server.
  kivo::Status wait();
  /// The failure seen since begin() (0 when none).
  kivo::Status failure() const { return failure_; }
  /// The description of that failure.
  const std::string& failureText() const { return failureText_; }
  /// The command (a CommandConstants code) whose refusal came last since begin(); 0 when none.
  int32_t lastRefused() const { return lastRefused_; }
  /// What last said the control connection was going (a 421 reply's text, or a reset), kept
  /// across begin() until forgetLoss(); "" when nothing did.
  const std::string& lossHeard() const { return lossHeard_; }
  void forgetLoss() { lossHeard_.clear(); }

  void Error(int32_t number, const std::string& description) override;
  void Progress(int32_t ftpCmd, int32_t status, const std::string& reply, int32_t count,
                int32_t size) override;

private:
  kivo::Ftp& ftp_;
  kivo::Status failure_ = 0;
  std::string failureText_;
  int32_t lastRefused_ = 0;
  std::string lossHeard_;
};

} // namespace kivoftp
