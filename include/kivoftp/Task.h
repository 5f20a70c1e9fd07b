// Task: a coroutine on the thread's EventLoop, awaited with co_await; run and whenAll to drive
// them. Needs C++20.
#pragma once

#include <kivoftp/EventLoop.h>

#include <coroutine>
#include <cstddef>
#include <exception>
#include <optional>
#include <utility>
#include <vector>

namespace kivo {

template <class T> class Task;

/// @cond internal
namespace detail {

// What a Task's coroutine leaves behind and who resumes when it ends.
struct TaskPromiseBase {
  std::coroutine_handle<> continuation;
  std::exception_ptr exception;

  std::suspend_always initial_suspend() noexcept { return {}; }
  struct Final {
    bool await_ready() noexcept { return false; }
    template <class P>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<P> self) noexcept {
      std::coroutine_handle<> next = self.promise().continuation;
      return next ? next : std::noop_coroutine();
    }
    void await_resume() noexcept {}
  };
  Final final_suspend() noexcept { return {}; }
  void unhandled_exception() { exception = std::current_exception(); }
};

template <class T> struct TaskPromise : TaskPromiseBase {
  std::optional<T> value;
  Task<T> get_return_object();
  void return_value(T v) { value.emplace(std::move(v)); }
  T take() {
    if (exception) std::rethrow_exception(exception);
    return std::move(*value);
  }
};

template <> struct TaskPromise<void> : TaskPromiseBase {
  Task<void> get_return_object();
  void return_void() {}
  void take() {
    if (exception) std::rethrow_exception(exception);
  }
};

} // namespace detail
/// @endcond

/// A lazy coroutine: it starts when awaited (or by run or whenAll) and resumes its awaiter when
/// it ends. Move-only; destroying a Task that has not ended destroys its coroutine.
template <class T = void> class [[nodiscard]] Task {
public:
  /// The coroutine's promise.
  using promise_type = detail::TaskPromise<T>;
  /// The coroutine.
  using Handle = std::coroutine_handle<promise_type>;

  /// Takes over a coroutine.
  explicit Task(Handle handle) : handle_(handle) {}
  /// Takes over other's coroutine.
  Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
  /// Destroys its own coroutine, takes over other's.
  Task& operator=(Task&& other) noexcept {
    if (this != &other) {
      if (handle_) handle_.destroy();
      handle_ = std::exchange(other.handle_, {});
    }
    return *this;
  }
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  ~Task() {
    if (handle_) handle_.destroy();
  }

  /// True once the coroutine has ended.
  bool done() const { return !handle_ || handle_.done(); }

  /// Awaiting starts the coroutine; the awaiter resumes with its result when it ends.
  bool await_ready() const noexcept { return done(); }
  /// Starts the coroutine, which resumes awaiter when it ends.
  std::coroutine_handle<> await_suspend(std::coroutine_handle<> awaiter) noexcept {
    handle_.promise().continuation = awaiter;
    return handle_;
  }
  /// The coroutine's result (an exception it let out is thrown here).
  T await_resume() { return handle_.promise().take(); }

  /// Starts the coroutine with nobody to resume; for run and whenAll.
  void start() { handle_.resume(); }
  /// The result of an ended coroutine.
  T result() { return handle_.promise().take(); }
  /// Makes the coroutine resume awaiter when it ends, without starting it.
  void continueWith(std::coroutine_handle<> awaiter) { handle_.promise().continuation = awaiter; }

private:
  Handle handle_;
};

/// @cond internal
template <class T> Task<T> detail::TaskPromise<T>::get_return_object() {
  return Task<T>(std::coroutine_handle<TaskPromise<T>>::from_promise(*this));
}
inline Task<void> detail::TaskPromise<void>::get_return_object() {
  return Task<void>(std::coroutine_handle<TaskPromise<void>>::from_promise(*this));
}
/// @endcond

/// Runs the loop until task has ended and gives its result: the bridge from main.
template <class T> T run(EventLoop& loop, Task<T> task) {
  task.start();
  while (!task.done())
    loop.runOnce(-1);
  return task.result();
}

/// @cond internal
namespace detail {

// Counts the tasks of a whenAll that have not ended; the last one resumes the awaiter.
struct JoinCount {
  size_t remaining = 0;
  std::coroutine_handle<> awaiter;

  std::coroutine_handle<> arrive() { return --remaining == 0 ? awaiter : std::noop_coroutine(); }
};

// The continuation of one task of a whenAll: resuming it counts that task as ended.
struct JoinNotifier {
  struct promise_type {
    JoinCount* count = nullptr;
    JoinNotifier get_return_object() {
      return JoinNotifier{std::coroutine_handle<promise_type>::from_promise(*this)};
    }
    std::suspend_always initial_suspend() noexcept { return {}; }
    struct Final {
      bool await_ready() noexcept { return false; }
      std::coroutine_handle<> await_suspend(std::coroutine_handle<promise_type> self) noexcept {
        return self.promise().count->arrive();
      }
      void await_resume() noexcept {}
    };
    Final final_suspend() noexcept { return {}; }
    void return_void() {}
    void unhandled_exception() { std::terminate(); }
  };
  std::coroutine_handle<promise_type> handle;
};

inline JoinNotifier makeJoinNotifier() {
  co_return;
}

// Starts every task and suspends the awaiter until the last one has ended.
template <class T> struct StartAll {
  std::vector<Task<T>>& tasks;
  std::vector<JoinNotifier>& notifiers;
  JoinCount& count;

  bool await_ready() noexcept { return tasks.empty(); }
  bool await_suspend(std::coroutine_handle<> awaiter) {
    count.awaiter = awaiter;
    // One share for this loop itself, so that no task resumes the awaiter before all started.
    count.remaining = tasks.size() + 1;
    for (size_t i = 0; i < tasks.size(); ++i) {
      notifiers[i].handle.promise().count = &count;
      tasks[i].continueWith(notifiers[i].handle);
      tasks[i].start();
    }
    return --count.remaining != 0;
  }
  void await_resume() noexcept {}
};

} // namespace detail
/// @endcond

/// Runs the tasks concurrently on the awaiter's thread and ends when the last has ended, with
/// their results in the order of the tasks.
template <class T> Task<std::vector<T>> whenAll(std::vector<Task<T>> tasks) {
  std::vector<detail::JoinNotifier> notifiers;
  notifiers.reserve(tasks.size());
  for (size_t i = 0; i < tasks.size(); ++i)
    notifiers.push_back(detail::makeJoinNotifier());
  detail::JoinCount count;
  co_await detail::StartAll<T>{tasks, notifiers, count};
  for (detail::JoinNotifier& notifier : notifiers)
    notifier.handle.destroy();
  std::vector<T> results;
  results.reserve(tasks.size());
  for (Task<T>& task : tasks)
    results.push_back(task.result());
  co_return results;
}

/// Runs the tasks concurrently and ends when the last has ended.
inline Task<void> whenAll(std::vector<Task<void>> tasks) {
  std::vector<detail::JoinNotifier> notifiers;
  notifiers.reserve(tasks.size());
  for (size_t i = 0; i < tasks.size(); ++i)
    notifiers.push_back(detail::makeJoinNotifier());
  detail::JoinCount count;
  co_await detail::StartAll<void>{tasks, notifiers, count};
  for (detail::JoinNotifier& notifier : notifiers)
    notifier.handle.destroy();
  for (Task<void>& task : tasks)
    task.result();
}

} // namespace kivo
