#include "session/RateBudget.h"

#include <algorithm>
#include <cmath>

namespace kivo::session {

RateBudget::RateBudget(int64_t bytesPerSecond)
    : rate_(bytesPerSecond), burst_(std::max(static_cast<double>(bytesPerSecond) / 20, 4096.0)),
      last_(Clock::now()) {}

size_t RateBudget::available(Clock::time_point now) {
  if (now > last_) {
    const double seconds = std::chrono::duration<double>(now - last_).count();
    tokens_ = std::min(burst_, tokens_ + seconds * static_cast<double>(rate_));
    last_ = now;
  }
  return tokens_ >= 1 ? static_cast<size_t>(tokens_) : 0;
}

void RateBudget::spend(size_t bytes) {
  tokens_ -= static_cast<double>(bytes);
}

// Waking for half a burst keeps the wake-ups few while the bucket never overflows meanwhile.
uint32_t RateBudget::waitMs() const {
  const double missing = burst_ / 2 - tokens_;
  const double ms = std::ceil(missing * 1000 / static_cast<double>(rate_));
  return static_cast<uint32_t>(std::clamp(ms, 1.0, 1000.0));
}

} // namespace kivo::session
