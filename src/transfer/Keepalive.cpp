#include "transfer/Keepalive.h"

#include <utility>

namespace kivo::transfer {

void Keepalive::start(int32_t intervalMs, std::function<void()> tick) {
  if (intervalMs <= 0 || running()) return;
  tick_ = std::move(tick);
  timer_ = loop_.startTimer(static_cast<uint32_t>(intervalMs), [this](uint32_t) {
    // The tick may stop the timer, which lets go of the callback: run a copy.
    const std::function<void()> tick = tick_;
    tick();
  });
}

void Keepalive::stop() {
  if (timer_ != 0) loop_.killTimer(timer_);
  timer_ = 0;
  tick_ = nullptr;
}

} // namespace kivo::transfer
