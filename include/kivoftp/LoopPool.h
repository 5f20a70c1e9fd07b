// LoopPool: a few threads, each running its own EventLoop, to spread event-driven sessions
// over several cores.
#pragma once

#include <kivoftp/EventLoop.h>
#include <kivoftp/Export.h>

#include <memory>

namespace kivo {

/// Threads that each run the EventLoop of their own thread until the pool stops. An Ftp object
/// belongs to the loop of the thread that creates it and is used only there, so a session is
/// spread to a thread by creating it inside a task posted to that thread; its events then run
/// on that thread, and it is destroyed there too (a posted or called task), before the pool
/// stops. Sessions of different threads share nothing, so they take no locks; what a task
/// hands to another thread it guards itself. ConnectLimit counts per loop: sessions of
/// several threads to one server may have that many connections opening on each.
///
///   kivo::LoopPool pool(4);
///   for (int i = 0; i < 1000; ++i)
///     pool.post(i % pool.size(), [&, i] { start(i); });   // start() creates and logs in
///   ...
///   for (int t = 0; t < pool.size(); ++t)
///     pool.call(t, [&, t] { sessionsOf[t].clear(); });     // destroyed where they live
class KIVO_API LoopPool {
public:
  /// Starts threads loop threads (at least 1), each running its loop.
  explicit LoopPool(int threads);
  /// Stops the pool (see stop()).
  ~LoopPool();
  LoopPool(const LoopPool&) = delete;
  LoopPool& operator=(const LoopPool&) = delete;

  /// The number of loop threads.
  int size() const;
  /// Runs task on loop thread `thread` (0 to size() - 1) at its loop's next turn; any thread
  /// may post. A task posted after stop() is dropped.
  void post(int thread, EventLoop::Task task);
  /// Runs task on loop thread `thread` and waits until it has run (at once when called from
  /// that thread itself). After stop() it runs nothing and returns.
  void call(int thread, const EventLoop::Task& task);
  /// Lets each loop run the tasks posted before, stops it and waits for its thread; each loop
  /// goes with its thread, so every object made on a thread must be gone before (call() a
  /// task that lets them go). Called from a loop thread of the pool it does nothing.
  void stop();

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

} // namespace kivo
