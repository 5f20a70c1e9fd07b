// Standard input passed on to an upload through a pipe, counted.
#include "CountingRelay.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace kivoftp {

Parsed<std::shared_ptr<CountingRelay>> CountingRelay::start(int fd) {
  int data[2];
  int wake[2];
  if (::pipe2(data, O_CLOEXEC) != 0)
    return Parsed<std::shared_ptr<CountingRelay>>::failure(std::string("cannot make a pipe: ") +
                                                           std::strerror(errno));
  if (::pipe2(wake, O_CLOEXEC) != 0) {
    const int error = errno;
    ::close(data[0]);
    ::close(data[1]);
    return Parsed<std::shared_ptr<CountingRelay>>::failure(std::string("cannot make a pipe: ") +
                                                           std::strerror(error));
  }
  std::shared_ptr<CountingRelay> relay(new CountingRelay(fd, data[0], data[1], wake[1], wake[0]));
  relay->thread_ = std::thread([raw = relay.get()] { raw->run(); });
  return relay;
}

CountingRelay::CountingRelay(int from, int read, int write, int wake, int woken)
    : from_(from), read_(read), write_(write), wake_(wake), woken_(woken) {}

CountingRelay::~CountingRelay() {
  finish();
  ::close(wake_);
  ::close(woken_);
}

// Reads the input until its end (or finish()), writes each piece to the pipe whole. A reader
// gone (the upload stopped) ends it too: SIGPIPE is blocked on this thread, so the write fails
// with EPIPE.
void CountingRelay::run() {
  sigset_t pipeSignal;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
  std::vector<char> buffer(1 << 16);
  for (;;) {
    pollfd waits[2] = {{from_, POLLIN, 0}, {woken_, POLLIN, 0}};
    if (::poll(waits, 2, -1) < 0) {
      if (errno == EINTR) continue;
      failed_ = true;
      break;
    }
    if (waits[1].revents != 0) break;
    const ssize_t n = ::read(from_, buffer.data(), buffer.size());
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) failed_ = true;
    if (n <= 0) break;
    for (ssize_t done = 0; done < n;) {
      const ssize_t written = ::write(write_, buffer.data() + done, static_cast<size_t>(n - done));
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) {
        failed_ = true;
        ::close(write_);
        write_ = -1;
        return;
      }
      done += written;
    }
    count_ += n;
  }
  ::close(write_);
  write_ = -1;
}

int64_t CountingRelay::finish() {
  if (!finished_) {
    finished_ = true;
    const char stop = 0;
    // The relay may wait for input that never comes once the upload has stopped.
    if (::write(wake_, &stop, 1) < 0) failed_ = true;
    // A write that waits for the upload to read ends once nobody can.
    ::close(read_);
    read_ = -1;
    if (thread_.joinable()) thread_.join();
  }
  return failed_ ? -1 : count_.load();
}

} // namespace kivoftp
