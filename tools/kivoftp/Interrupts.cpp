// Ctrl-C in the shell: SIGINT counted and told through a pipe.
#include "Interrupts.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace kivoftp {
namespace {

// What the signal handler may touch: a lock-free counter and the pipe's write end.
std::atomic<unsigned> interruptCount{0};
std::atomic<int> interruptPipe{-1};
struct sigaction previousAction {};

// Only async-signal-safe steps; errno is left as the interrupted code had it.
void onInterrupt(int) {
  const int savedErrno = errno;
  interruptCount.fetch_add(1, std::memory_order_relaxed);
  const int fd = interruptPipe.load(std::memory_order_relaxed);
  if (fd >= 0) {
    const char byte = 'i';
    ssize_t ignored = ::write(fd, &byte, 1);
    (void)ignored;
  }
  errno = savedErrno;
}

static_assert(std::atomic<unsigned>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "the signal handler touches lock-free atomics only");

} // namespace

InterruptCatcher::InterruptCatcher() {
  if (::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) pipe_[0] = pipe_[1] = -1;
  taken_ = interruptCount.load();
  interruptPipe.store(pipe_[1]);
  struct sigaction action {};
  action.sa_handler = onInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0; // no SA_RESTART: a waiting read returns
  ::sigaction(SIGINT, &action, &previousAction);
}

InterruptCatcher::~InterruptCatcher() {
  ::sigaction(SIGINT, &previousAction, nullptr);
  interruptPipe.store(-1);
  for (int fd : pipe_)
    if (fd >= 0) ::close(fd);
}

bool InterruptCatcher::pending() const {
  return interruptCount.load() != taken_;
}

bool InterruptCatcher::take() {
  char drained[64];
  while (pipe_[0] >= 0 && ::read(pipe_[0], drained, sizeof drained) > 0) {
  }
  const unsigned count = interruptCount.load();
  const unsigned arrived = count - taken_;
  taken_ = count;
  if (arrived == 0) return false;
  const Clock::time_point now = Clock::now();
  const bool twice =
      arrived > 1 || (lastTaken_ != Clock::time_point{} && now - lastTaken_ < kTwiceWithin);
  lastTaken_ = now;
  return twice;
}

} // namespace kivoftp
