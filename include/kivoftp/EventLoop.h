// EventLoop: the per-thread reactor that drives sockets, timers and posted tasks.
#pragma once

#include <kivoftp/Export.h>

#include <cstdint>
#include <functional>
#include <memory>

namespace kivo {

namespace transport {
struct LoopAccess;
}

/// One event loop per thread (epoll underneath). Event-driven applications run it with
/// runOnce()/run(), or add fd() to their own poll set and call runOnce(0) when it is readable.
/// Blocking library calls run the loop of their thread while they wait, so timers and other
/// objects' events keep firing during a wait.
class KIVO_API EventLoop {
public:
  /// Readiness bits for watch(). EdgeTriggered (interest only) reports a readiness once per
  /// change instead of for as long as it holds.
  enum : uint32_t {
    Readable = 1,
    Writable = 2,
    Priority = 4,
    Hangup = 8,
    Failure = 16,
    EdgeTriggered = 32
  };

  /// Work posted to run on the loop's thread.
  using Task = std::function<void()>;
  /// Called each time a timer fires, with its id.
  using TimerCallback = std::function<void(uint32_t timerId)>;
  /// Called with the readiness bits of a watched descriptor.
  using WatchCallback = std::function<void(uint32_t readiness)>;
  /// Names one watch.
  using WatchId = uint64_t;

  /// The loop of the calling thread, created on first use.
  static EventLoop& current();

  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;
  ~EventLoop();

  /// Runs ready handlers, waiting at most timeoutMs (-1 = until something happens).
  /// Returns false when stop() has been called (the turn itself still runs).
  bool runOnce(int timeoutMs);
  /// Runs until stop() is called.
  void run();
  /// Makes run() return and the next runOnce() return false; cleared by the next run().
  void stop();
  /// True between stop() and the next run().
  bool stopped() const;

  /// A descriptor that becomes readable when the loop has work; for integration in other loops.
  int fd() const;

  /// Starts a repeating timer; ids are never 0 and not reused while the timer lives.
  uint32_t startTimer(uint32_t intervalMs, TimerCallback callback);
  /// Stops a timer; false when no such timer runs.
  bool killTimer(uint32_t timerId);
  /// Runs a task on the loop's thread at the next turn (safe to call from any thread).
  void post(Task task);

  /// Watches a descriptor for the given readiness bits; the callback gets the bits that hold.
  /// Returns 0 when the descriptor cannot be watched.
  WatchId watch(int fd, uint32_t interest, WatchCallback callback);
  /// Changes the interest of a watch.
  void modify(WatchId id, uint32_t interest);
  /// Stops a watch; safe from inside its own callback.
  void unwatch(WatchId id);

private:
  friend struct transport::LoopAccess;
  EventLoop();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

} // namespace kivo
