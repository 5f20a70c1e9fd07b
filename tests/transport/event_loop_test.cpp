// EventLoop: timers, posted tasks (also from other threads), watches changed from inside
// callbacks, stop, and the descriptor for integration into other loops.
#include <kivoftp/EventLoop.h>

#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <thread>
#include <vector>

namespace kivo {
namespace {

using Clock = std::chrono::steady_clock;

// Runs the loop until done() holds or 5 s pass; false on time-out.
template <typename Done> bool runUntil(EventLoop& loop, Done done) {
  auto until = Clock::now() + std::chrono::seconds(5);
  while (!done()) {
    if (Clock::now() > until) return false;
    loop.runOnce(50);
  }
  return true;
}

class Pipe {
public:
  Pipe() {
    if (::pipe(fds_) != 0) ADD_FAILURE() << "pipe";
  }
  ~Pipe() {
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  int readEnd() const { return fds_[0]; }
  void write() { ASSERT_EQ(::write(fds_[1], "x", 1), 1); }

private:
  int fds_[2] = {-1, -1};
};

TEST(EventLoopTimers, RepeatUntilKilledWithDistinctNonZeroIds) {
  EventLoop& loop = EventLoop::current();
  int firstFired = 0;
  int secondFired = 0;
  uint32_t first = loop.startTimer(5, [&](uint32_t) { ++firstFired; });
  uint32_t second = loop.startTimer(5, [&](uint32_t id) {
    EXPECT_NE(id, 0u);
    ++secondFired;
  });
  EXPECT_NE(first, 0u);
  EXPECT_NE(second, 0u);
  EXPECT_NE(first, second);
  ASSERT_TRUE(runUntil(loop, [&] { return firstFired >= 3 && secondFired >= 3; }));
  EXPECT_TRUE(loop.killTimer(first));
  EXPECT_TRUE(loop.killTimer(second));
  EXPECT_FALSE(loop.killTimer(first));
  int before = firstFired;
  loop.runOnce(30);
  EXPECT_EQ(firstFired, before);
}

TEST(EventLoopTimers, CallbackGetsItsOwnIdAndMayKillItself) {
  EventLoop& loop = EventLoop::current();
  uint32_t seen = 0;
  int fired = 0;
  uint32_t id = 0;
  id = loop.startTimer(1, [&](uint32_t timerId) {
    seen = timerId;
    ++fired;
    loop.killTimer(timerId);
  });
  ASSERT_TRUE(runUntil(loop, [&] { return fired > 0; }));
  loop.runOnce(20);
  EXPECT_EQ(seen, id);
  EXPECT_EQ(fired, 1);
}

TEST(EventLoopPosts, RunAtTheNextTurnInOrder) {
  EventLoop& loop = EventLoop::current();
  std::vector<int> order;
  loop.post([&] {
    order.push_back(1);
    loop.post([&] { order.push_back(3); });
  });
  loop.post([&] { order.push_back(2); });
  EXPECT_TRUE(order.empty());
  loop.runOnce(0);
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  loop.runOnce(0);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(EventLoopPosts, PostFromAnotherThreadWakesAWaitingLoop) {
  EventLoop& loop = EventLoop::current();
  bool ran = false;
  std::thread poster([&loop, &ran] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    loop.post([&ran] { ran = true; });
  });
  ASSERT_TRUE(runUntil(loop, [&] { return ran; }));
  poster.join();
}

TEST(EventLoopPosts, DescriptorIsReadableWhileWorkIsPending) {
  EventLoop& loop = EventLoop::current();
  loop.runOnce(0);
  pollfd idle{loop.fd(), POLLIN, 0};
  EXPECT_EQ(::poll(&idle, 1, 0), 0);
  bool ran = false;
  loop.post([&] { ran = true; });
  pollfd busy{loop.fd(), POLLIN, 0};
  EXPECT_EQ(::poll(&busy, 1, 1000), 1);
  loop.runOnce(0);
  EXPECT_TRUE(ran);
}

// A watch callback's post runs as its turn ends; what that task posts waits for the next turn,
// and the descriptor tells a poller that it waits.
TEST(EventLoopPosts, PostsOfATurnRunAsItEndsAndTheirOwnPostsNextTurn) {
  EventLoop& loop = EventLoop::current();
  loop.runOnce(0);
  Pipe pipe;
  pipe.write();
  std::vector<int> order;
  EventLoop::WatchId id = 0;
  id = loop.watch(pipe.readEnd(), EventLoop::Readable, [&](uint32_t) {
    loop.unwatch(id);
    order.push_back(1);
    loop.post([&] {
      order.push_back(2);
      loop.post([&] { order.push_back(3); });
    });
  });
  loop.runOnce(1000);
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  pollfd pending{loop.fd(), POLLIN, 0};
  EXPECT_EQ(::poll(&pending, 1, 0), 1);
  loop.runOnce(0);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(EventLoopWatches, ReadableCallbackUntilUnwatched) {
  EventLoop& loop = EventLoop::current();
  Pipe pipe;
  int calls = 0;
  EventLoop::WatchId id = 0;
  id = loop.watch(pipe.readEnd(), EventLoop::Readable, [&](uint32_t readiness) {
    EXPECT_TRUE(readiness & EventLoop::Readable);
    if (++calls == 2) loop.unwatch(id);
  });
  ASSERT_NE(id, 0u);
  pipe.write();
  ASSERT_TRUE(runUntil(loop, [&] { return calls == 2; }));
  loop.runOnce(20);
  EXPECT_EQ(calls, 2);
}

TEST(EventLoopWatches, UnwatchingAnotherReadyWatchInsideACallbackSkipsIt) {
  EventLoop& loop = EventLoop::current();
  Pipe pipe;
  int firstCalls = 0;
  int secondCalls = 0;
  EventLoop::WatchId first = 0;
  EventLoop::WatchId second = 0;
  auto unwatchBoth = [&](int* calls) {
    return [&, calls](uint32_t) {
      ++*calls;
      loop.unwatch(first);
      loop.unwatch(second);
    };
  };
  first = loop.watch(pipe.readEnd(), EventLoop::Readable, unwatchBoth(&firstCalls));
  int duplicate = ::dup(pipe.readEnd());
  second = loop.watch(duplicate, EventLoop::Readable, unwatchBoth(&secondCalls));
  pipe.write();
  ASSERT_TRUE(runUntil(loop, [&] { return firstCalls + secondCalls > 0; }));
  loop.runOnce(20);
  EXPECT_EQ(firstCalls + secondCalls, 1);
  ::close(duplicate);
}

TEST(EventLoopWatches, ModifyChangesTheInterest) {
  EventLoop& loop = EventLoop::current();
  Pipe pipe;
  int calls = 0;
  EventLoop::WatchId id = loop.watch(pipe.readEnd(), 0, [&](uint32_t) { ++calls; });
  pipe.write();
  loop.runOnce(20);
  EXPECT_EQ(calls, 0);
  loop.modify(id, EventLoop::Readable);
  ASSERT_TRUE(runUntil(loop, [&] { return calls > 0; }));
  loop.unwatch(id);
}

TEST(EventLoopWatches, EdgeTriggeredReportsOncePerArrival) {
  EventLoop& loop = EventLoop::current();
  Pipe pipe;
  int calls = 0;
  EventLoop::WatchId id = loop.watch(pipe.readEnd(), EventLoop::Readable | EventLoop::EdgeTriggered,
                                     [&](uint32_t) { ++calls; });
  pipe.write();
  ASSERT_TRUE(runUntil(loop, [&] { return calls == 1; }));
  loop.runOnce(20);
  EXPECT_EQ(calls, 1);
  pipe.write();
  ASSERT_TRUE(runUntil(loop, [&] { return calls == 2; }));
  loop.unwatch(id);
}

TEST(EventLoopStop, RunReturnsAfterStopFromAHandler) {
  EventLoop& loop = EventLoop::current();
  loop.post([&] { loop.stop(); });
  loop.run();
  EXPECT_TRUE(loop.stopped());
  EXPECT_FALSE(loop.runOnce(0));
  loop.post([&] { loop.stop(); });
  loop.run();
  bool ran = false;
  loop.post([&] { ran = true; });
  loop.runOnce(0);
  EXPECT_TRUE(ran);
}

TEST(EventLoopThreads, EachThreadHasItsOwnLoop) {
  EventLoop* mine = &EventLoop::current();
  EventLoop* theirs = nullptr;
  std::thread other([&] { theirs = &EventLoop::current(); });
  other.join();
  EXPECT_NE(mine, theirs);
  EXPECT_EQ(mine, &EventLoop::current());
}

} // namespace
} // namespace kivo
