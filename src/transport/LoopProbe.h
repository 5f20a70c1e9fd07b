// A look at an EventLoop without a system call, for blocking reads that busy-poll: does the
// loop hold anything a turn would serve besides the caller's own descriptor?
#pragma once

#include <kivoftp/EventLoop.h>

#include <chrono>

namespace kivo::transport {

/// True when the loop has posted tasks, a timer due at now, or a watched descriptor other than
/// the watch own (whose readiness only a turn can tell).
bool loopHasWorkBesides(EventLoop& loop, EventLoop::WatchId own,
                        std::chrono::steady_clock::time_point now);

} // namespace kivo::transport
