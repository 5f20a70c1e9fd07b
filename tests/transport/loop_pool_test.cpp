// The loop pool: each thread runs its own loop, tasks run on the thread they were given in the
// order they were posted, call() waits, and stop() lets what was posted before run.
#include <kivoftp/LoopPool.h>

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

namespace kivo {
namespace {

// Drives LoopPool from the test's own thread: post() queues a task for the thread at an index, and
// call() returns once its task has run. Tasks of one thread keep their order, so a call() after a
// series of posts also acts as a barrier, and the test may then read plain variables those tasks
// wrote. Where no call() covers the work, as with a timer, an atomic carries the signal.
TEST(LoopPool, EachThreadRunsItsOwnLoopAndKeepsTheOrderOfItsTasks) {
  LoopPool pool(3);
  ASSERT_EQ(pool.size(), 3);
  std::vector<std::thread::id> threads(3);
  std::vector<const EventLoop*> loops(3);
  for (int t = 0; t < pool.size(); ++t)
    pool.call(t, [&, t] {
      threads[static_cast<size_t>(t)] = std::this_thread::get_id();
      loops[static_cast<size_t>(t)] = &EventLoop::current();
    });
  EXPECT_EQ(std::set<std::thread::id>(threads.begin(), threads.end()).size(), 3u);
  EXPECT_EQ(std::set<const EventLoop*>(loops.begin(), loops.end()).size(), 3u);
  EXPECT_NE(threads[0], std::this_thread::get_id());

  std::vector<int> order;
  for (int i = 0; i < 100; ++i)
    pool.post(1, [&order, i] { order.push_back(i); });
  std::thread::id ranOn;
  pool.call(1, [&] { ranOn = std::this_thread::get_id(); });
  EXPECT_EQ(ranOn, threads[1]);
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i)
    EXPECT_EQ(order[static_cast<size_t>(i)], i);
}

TEST(LoopPool, TimersOfAThreadFireOnThatThread) {
  LoopPool pool(2);
  std::atomic<int> fired{0};
  std::thread::id owner;
  std::thread::id firedOn;
  pool.call(0, [&] {
    owner = std::this_thread::get_id();
    EventLoop& loop = EventLoop::current();
    loop.startTimer(1, [&](uint32_t id) {
      loop.killTimer(id);
      firedOn = std::this_thread::get_id();
      // Comes last because the test reads firedOn as soon as it sees a nonzero count.
      ++fired;
    });
  });
  while (fired.load() == 0)
    std::this_thread::yield();
  EXPECT_EQ(firedOn, owner);
}

TEST(LoopPool, StopRunsWhatWasPostedBeforeAndDropsWhatComesAfter) {
  std::atomic<int> ran{0};
  LoopPool pool(2);
  for (int i = 0; i < 50; ++i)
    pool.post(i % 2, [&] { ++ran; });
  pool.stop();
  EXPECT_EQ(ran.load(), 50);
  pool.post(0, [&] { ++ran; });
  // Must return although its task is dropped; waiting for it would hang the test.
  pool.call(1, [&] { ++ran; });
  EXPECT_EQ(ran.load(), 50);
}

TEST(LoopPool, ACallFromItsOwnThreadRunsAtOnce) {
  LoopPool pool(1);
  bool inner = false;
  // Were the inner call queued and waited for, the single thread would wait for itself.
  pool.call(0, [&] { pool.call(0, [&] { inner = true; }); });
  EXPECT_TRUE(inner);
}

} // namespace
} // namespace kivo
