// Ctrl-C in the shell: SIGINT is caught instead of ending the process, counted, and told
// through a pipe that the thread's event loop watches while a command runs.
#pragma once

#include <chrono>

namespace kivoftp {

/// Catches SIGINT for its lifetime (one at a time in a process). The handler only counts and
/// writes a byte to a pipe; blocking reads it interrupts fail with EINTR (no restart), so a
/// line editor waiting for a key returns.
class InterruptCatcher {
public:
  using Clock = std::chrono::steady_clock;

  InterruptCatcher();
  /// Puts the previous SIGINT action back.
  ~InterruptCatcher();
  InterruptCatcher(const InterruptCatcher&) = delete;
  InterruptCatcher& operator=(const InterruptCatcher&) = delete;

  /// Readable while an interrupt waits to be taken.
  int fd() const { return pipe_[0]; }
  /// An interrupt came that take() has not taken yet.
  bool pending() const;
  /// Takes the interrupts that came; true when they make a second one within kTwiceWithin of
  /// the one taken before (the user asks to leave).
  bool take();

  /// Two interrupts this close together ask to leave.
  static constexpr std::chrono::milliseconds kTwiceWithin{1000};

private:
  int pipe_[2] = {-1, -1};
  unsigned taken_ = 0;
  Clock::time_point lastTaken_{};
};

} // namespace kivoftp
