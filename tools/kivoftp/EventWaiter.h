// Drives the thread's event loop until an event-driven operation has finished.
#pragma once

#include <kivoftp/Ftp.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace kivoftp {

/// Listens to an Ftp object's events and tells when the operation in flight has ended: a final
/// Progress that the operation's predicate accepts, a refusal, an Error event or the closing
/// of the control connection.
class EventWaiter : public kivo::FtpEvents {
public:
  /// Accepts the Progress (command code, status, reply code) that ends the operation.
  using FinalReply = std::function<bool(int32_t command, int32_t status, int replyCode)>;

  /// Watches ftp's events (the caller advises it to the object).
  explicit EventWaiter(kivo::Ftp& ftp) : ftp_(ftp) {}

  /// Starts watching for the end of a new operation.
  void begin(FinalReply finalReply);
  /// Runs EventLoop::current() until the operation ends or timeoutMs passes without a Progress
  /// event (moving data keeps a long transfer alive); 0 or the failure.
  kivo::Status wait(int timeoutMs);
  /// The failure seen since begin() (0 when none).
  kivo::Status failure() const { return failure_; }
  /// The description of that failure.
  const std::string& failureText() const { return failureText_; }

  /// Event handlers: an Error, a final Progress or the closed connection ends the operation.
  void Error(int32_t number, const std::string& description) override;
  void Progress(int32_t ftpCmd, int32_t status, const std::string& reply, int32_t count,
                int32_t size) override;
  void State() override;

private:
  kivo::Ftp& ftp_;
  FinalReply finalReply_;
  bool done_ = false;
  std::chrono::steady_clock::time_point lastProgress_;
  kivo::Status failure_ = 0;
  std::string failureText_;
};

} // namespace kivoftp
