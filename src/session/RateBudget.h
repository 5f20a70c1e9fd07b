// RateBudget: the bytes per second the data connections of one or more sessions may move
// together (a token bucket). Each transfer takes what is available before it moves a chunk and
// spends what it moved; with nothing available it waits on a timer of its loop until about
// half a burst has come in. The sessions sharing one budget run on one thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace kivo::session {

class RateBudget {
public:
  using Clock = std::chrono::steady_clock;

  /// bytesPerSecond above 0.
  explicit RateBudget(int64_t bytesPerSecond);

  int64_t rate() const { return rate_; }
  /// Bytes that may move now.
  size_t available(Clock::time_point now);
  /// Bytes that moved (at most what was available).
  void spend(size_t bytes);
  /// Milliseconds (at least 1) until a worthwhile chunk is available.
  uint32_t waitMs() const;

private:
  int64_t rate_;
  /// The most the bucket holds: what 50 ms bring, at least 4 KiB.
  double burst_;
  double tokens_ = 0;
  Clock::time_point last_;
};

} // namespace kivo::session
