// EventLoop over epoll: descriptor watches, timers (one timerfd armed to the nearest
// deadline) and posted tasks (an eventfd wakes the loop, so post() works from any thread).
// A task posted by the loop's own work during a turn runs at the end of that turn, without
// the eventfd round trip.
#include <kivoftp/EventLoop.h>

#include "transport/ConnectGate.h"
#include "transport/LoopPoster.h"
#include "transport/LoopProbe.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kivo {

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint64_t kPostKey = 0;
constexpr uint64_t kTimerKey = 1;
constexpr uint64_t kFirstWatchKey = 2;

uint32_t toEpoll(uint32_t interest) {
  uint32_t bits = 0;
  if (interest & EventLoop::Readable) bits |= EPOLLIN | EPOLLRDHUP;
  if (interest & EventLoop::Writable) bits |= EPOLLOUT;
  if (interest & EventLoop::Priority) bits |= EPOLLPRI;
  if (interest & EventLoop::EdgeTriggered) bits |= EPOLLET;
  return bits;
}

uint32_t fromEpoll(uint32_t bits) {
  uint32_t readiness = 0;
  if (bits & EPOLLIN) readiness |= EventLoop::Readable;
  if (bits & EPOLLOUT) readiness |= EventLoop::Writable;
  if (bits & EPOLLPRI) readiness |= EventLoop::Priority;
  if (bits & (EPOLLHUP | EPOLLRDHUP)) readiness |= EventLoop::Hangup;
  if (bits & EPOLLERR) readiness |= EventLoop::Failure;
  return readiness;
}

// Tasks posted from any thread; shared with posters so that it can outlive the loop.
struct PostQueue {
  std::mutex mutex;
  std::vector<EventLoop::Task> tasks;
  int eventFd = -1;
  bool open = true;

  void push(EventLoop::Task task) {
    std::unique_lock lock(mutex);
    if (!open) {
      lock.unlock();
      return; // the loop is gone; the task dies here
    }
    bool wasEmpty = tasks.empty();
    tasks.push_back(std::move(task));
    if (!wasEmpty) return; // the push that made the queue non-empty has signalled already
    signal();
  }

  void signal() const {
    uint64_t one = 1;
    ssize_t written = ::write(eventFd, &one, sizeof one);
    (void)written; // a full counter still wakes the loop
  }

  bool pending() {
    std::lock_guard lock(mutex);
    return !tasks.empty();
  }

  // The signal is consumed before the queue is emptied, so a push that found the queue
  // non-empty (and did not signal) always has its task taken here.
  std::vector<EventLoop::Task> take() {
    uint64_t count = 0;
    ssize_t got = ::read(eventFd, &count, sizeof count);
    (void)got; // EAGAIN just means nothing was signalled
    std::lock_guard lock(mutex);
    return std::move(tasks);
  }
};

struct Watch {
  int fd;
  std::shared_ptr<EventLoop::WatchCallback> callback;
};

struct Timer {
  std::chrono::milliseconds interval;
  Clock::time_point deadline;
  std::shared_ptr<EventLoop::TimerCallback> callback;
};

} // namespace

struct EventLoop::Impl {
  int epollFd = -1;
  int timerFd = -1;
  std::shared_ptr<PostQueue> posts = std::make_shared<PostQueue>();
  /// Tasks posted on the loop's thread while it runs a turn; they run as the turn ends.
  std::vector<EventLoop::Task> turnTasks;
  std::unordered_map<WatchId, Watch> watches;
  WatchId nextWatch = kFirstWatchKey;
  std::map<uint32_t, Timer> timers;
  uint32_t nextTimer = 1;
  bool stopRequested = false;
  /// The deadline the timerfd is armed to; max() while disarmed.
  Clock::time_point armedDeadline = Clock::time_point::max();
  /// How many connections of this loop open to each server at once; made at its first use.
  std::unique_ptr<transport::ConnectGate> connectGate;

  void armTimerFd() {
    itimerspec spec{};
    armedDeadline = Clock::time_point::max();
    if (!timers.empty()) {
      auto earliest = timers.begin()->second.deadline;
      for (const auto& [id, timer] : timers)
        if (timer.deadline < earliest) earliest = timer.deadline;
      armedDeadline = earliest;
      auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(earliest - Clock::now());
      if (wait.count() < 1) wait = std::chrono::nanoseconds(1); // 0 would disarm
      spec.it_value.tv_sec = static_cast<time_t>(wait.count() / 1000000000);
      spec.it_value.tv_nsec = static_cast<long>(wait.count() % 1000000000);
    }
    timerfd_settime(timerFd, 0, &spec, nullptr);
  }

  void runDueTimers() {
    uint64_t expirations = 0;
    ssize_t got = ::read(timerFd, &expirations, sizeof expirations);
    (void)got;
    auto now = Clock::now();
    std::vector<uint32_t> due;
    for (const auto& [id, timer] : timers)
      if (timer.deadline <= now) due.push_back(id);
    for (uint32_t id : due) {
      auto it = timers.find(id);
      if (it == timers.end()) continue; // killed by an earlier callback
      it->second.deadline = now + it->second.interval;
      auto callback = it->second.callback;
      (*callback)(id);
    }
    armTimerFd();
  }

  void dispatchWatch(WatchId id, uint32_t bits) {
    auto it = watches.find(id);
    if (it == watches.end()) return; // unwatched earlier in this turn
    auto callback = it->second.callback;
    (*callback)(fromEpoll(bits));
  }
};

namespace {

/// The loop whose turn this thread is running, if any.
thread_local const void* runningHere = nullptr;

class TurnScope {
public:
  explicit TurnScope(const void* loop) : previous_(runningHere) { runningHere = loop; }
  ~TurnScope() { runningHere = previous_; }
  TurnScope(const TurnScope&) = delete;
  TurnScope& operator=(const TurnScope&) = delete;

private:
  const void* previous_;
};

} // namespace

EventLoop& EventLoop::current() {
  thread_local EventLoop loop;
  return loop;
}

EventLoop::EventLoop() : impl_(std::make_unique<Impl>()) {
  impl_->epollFd = epoll_create1(EPOLL_CLOEXEC);
  impl_->posts->eventFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  impl_->timerFd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  if (impl_->epollFd < 0 || impl_->posts->eventFd < 0 || impl_->timerFd < 0) std::abort();
  epoll_event post{};
  post.events = EPOLLIN;
  post.data.u64 = kPostKey;
  epoll_ctl(impl_->epollFd, EPOLL_CTL_ADD, impl_->posts->eventFd, &post);
  epoll_event timer{};
  timer.events = EPOLLIN;
  timer.data.u64 = kTimerKey;
  epoll_ctl(impl_->epollFd, EPOLL_CTL_ADD, impl_->timerFd, &timer);
}

EventLoop::~EventLoop() {
  {
    std::lock_guard lock(impl_->posts->mutex);
    impl_->posts->open = false;
    impl_->posts->tasks.clear();
  }
  ::close(impl_->posts->eventFd);
  ::close(impl_->timerFd);
  ::close(impl_->epollFd);
}

bool EventLoop::runOnce(int timeoutMs) {
  epoll_event events[64];
  int ready = epoll_wait(impl_->epollFd, events, 64, timeoutMs);
  if (ready < 0 && errno != EINTR) std::abort();
  TurnScope turn(impl_.get());
  bool postsReady = false;
  bool timersReady = false;
  for (int i = 0; i < ready; ++i) {
    uint64_t key = events[i].data.u64;
    if (key == kPostKey)
      postsReady = true;
    else if (key == kTimerKey)
      timersReady = true;
    else
      impl_->dispatchWatch(key, events[i].events);
  }
  if (timersReady) impl_->runDueTimers();
  // What the watches and timers posted runs after the queue; what tasks post runs next turn,
  // and the eventfd says so to a caller that polls fd().
  std::vector<Task> posted = std::exchange(impl_->turnTasks, {});
  if (postsReady)
    for (auto& task : impl_->posts->take())
      task();
  for (auto& task : posted)
    task();
  if (!impl_->turnTasks.empty()) impl_->posts->signal();
  return !impl_->stopRequested;
}

void EventLoop::run() {
  impl_->stopRequested = false;
  while (runOnce(-1)) {
  }
}

void EventLoop::stop() {
  impl_->stopRequested = true;
}

bool EventLoop::stopped() const {
  return impl_->stopRequested;
}

int EventLoop::fd() const {
  return impl_->epollFd;
}

uint32_t EventLoop::startTimer(uint32_t intervalMs, TimerCallback callback) {
  uint32_t id = impl_->nextTimer;
  while (id == 0 || impl_->timers.count(id))
    ++id;
  impl_->nextTimer = id + 1;
  auto interval = std::chrono::milliseconds(intervalMs);
  auto deadline = Clock::now() + interval;
  impl_->timers[id] =
      Timer{interval, deadline, std::make_shared<TimerCallback>(std::move(callback))};
  if (deadline < impl_->armedDeadline) impl_->armTimerFd(); // else the armed one comes first
  return id;
}

bool EventLoop::killTimer(uint32_t timerId) {
  auto it = impl_->timers.find(timerId);
  if (it == impl_->timers.end()) return false;
  bool wasArmed = it->second.deadline == impl_->armedDeadline;
  impl_->timers.erase(it);
  if (wasArmed) impl_->armTimerFd(); // a later timer's deadline stays armed as it is
  return true;
}

void EventLoop::post(Task task) {
  if (runningHere == impl_.get())
    impl_->turnTasks.push_back(std::move(task));
  else
    impl_->posts->push(std::move(task));
}

EventLoop::WatchId EventLoop::watch(int fd, uint32_t interest, WatchCallback callback) {
  WatchId id = impl_->nextWatch++;
  epoll_event event{};
  event.events = toEpoll(interest);
  event.data.u64 = id;
  if (epoll_ctl(impl_->epollFd, EPOLL_CTL_ADD, fd, &event) != 0) return 0;
  impl_->watches[id] = Watch{fd, std::make_shared<WatchCallback>(std::move(callback))};
  return id;
}

void EventLoop::modify(WatchId id, uint32_t interest) {
  auto it = impl_->watches.find(id);
  if (it == impl_->watches.end()) return;
  epoll_event event{};
  event.events = toEpoll(interest);
  event.data.u64 = id;
  epoll_ctl(impl_->epollFd, EPOLL_CTL_MOD, it->second.fd, &event);
}

void EventLoop::unwatch(WatchId id) {
  auto it = impl_->watches.find(id);
  if (it == impl_->watches.end()) return;
  epoll_ctl(impl_->epollFd, EPOLL_CTL_DEL, it->second.fd, nullptr);
  impl_->watches.erase(it);
}

namespace transport {

struct LoopAccess {
  static std::shared_ptr<PostQueue> posts(EventLoop& loop) { return loop.impl_->posts; }
  static ConnectGate& connectGate(EventLoop& loop) {
    std::unique_ptr<ConnectGate>& gate = loop.impl_->connectGate;
    if (!gate) gate = std::make_unique<ConnectGate>(loop);
    return *gate;
  }
  static bool hasWorkBesides(EventLoop& loop, EventLoop::WatchId own, Clock::time_point now) {
    const EventLoop::Impl& impl = *loop.impl_;
    size_t ownWatches = impl.watches.count(own);
    return impl.watches.size() > ownWatches || impl.armedDeadline <= now ||
           !impl.turnTasks.empty() || impl.posts->pending();
  }
};

bool loopHasWorkBesides(EventLoop& loop, EventLoop::WatchId own, Clock::time_point now) {
  return LoopAccess::hasWorkBesides(loop, own, now);
}

ConnectGate& connectGate(EventLoop& loop) {
  return LoopAccess::connectGate(loop);
}

LoopPoster threadSafePoster(EventLoop& loop) {
  std::shared_ptr<PostQueue> queue = LoopAccess::posts(loop);
  return [queue](EventLoop::Task task) { queue->push(std::move(task)); };
}

} // namespace transport

} // namespace kivo
