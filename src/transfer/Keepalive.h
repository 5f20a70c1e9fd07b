// Keepalive: the timer of the NOOPs a transfer sends on the control connection while its data
// connection runs, for servers and NAT boxes that drop a control connection idle for the
// hours a long transfer takes.
#pragma once

#include <kivoftp/EventLoop.h>

#include <cstdint>
#include <functional>

namespace kivo::transfer {

class Keepalive {
public:
  explicit Keepalive(EventLoop& loop) : loop_(loop) {}
  ~Keepalive() { stop(); }
  Keepalive(const Keepalive&) = delete;
  Keepalive& operator=(const Keepalive&) = delete;

  /// Calls tick every intervalMs from the loop until stop(); nothing for 0, nothing new while
  /// it runs.
  void start(int32_t intervalMs, std::function<void()> tick);
  void stop();
  bool running() const { return timer_ != 0; }

private:
  EventLoop& loop_;
  uint32_t timer_ = 0;
  std::function<void()> tick_;
};

} // namespace kivo::transfer
