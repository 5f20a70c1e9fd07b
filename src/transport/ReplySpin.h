// ReplySpin: whether a wait for a peer's answer polls awake for a short window before it
// sleeps. Catching a fast answer awake spares the wake-up latency, but polling for an answer
// that takes longer only burns a core: so a wait polls while the answers keep coming within
// the window, and otherwise only now and then, to notice when they come fast again.
#pragma once

#include <chrono>
#include <cstdint>

namespace kivo::transport {

class ReplySpin {
public:
  using Clock = std::chrono::steady_clock;
  /// How long after a request a wait polls.
  static constexpr auto window = std::chrono::microseconds(50);
  /// While answers come slowly, one request in this many is polled for all the same.
  static constexpr uint32_t probeEvery = 16;

  /// A request went out.
  void sent(Clock::time_point at) {
    sent_ = at;
    awaiting_ = true;
    polling_ = quick_ || ++slow_ % probeEvery == 0;
  }
  /// Something came from the peer: the first thing after a request is its answer, and
  /// whether it came within the window decides whether the next waits poll.
  void answered(Clock::time_point at) {
    if (!awaiting_) return;
    awaiting_ = false;
    quick_ = at - sent_ <= window;
    if (quick_) slow_ = 0;
  }
  /// A wait at now polls instead of sleeping.
  bool polls(Clock::time_point now) const { return polling_ && awaiting_ && now < sent_ + window; }

private:
  Clock::time_point sent_{};
  bool awaiting_ = false;
  bool polling_ = false;
  /// The last answer came within the window (the first request is given the benefit).
  bool quick_ = true;
  /// Requests since answers last came within the window.
  uint32_t slow_ = 0;
};

} // namespace kivo::transport
