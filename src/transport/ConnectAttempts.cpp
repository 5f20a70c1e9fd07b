#include "transport/ConnectAttempts.h"

#include "transport/SocketErrors.h"

#include <kivoftp/Constants.h>

#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace kivo::transport {

int32_t startConnecting(const SocketAddress& address, const std::optional<SocketAddress>& local,
                        int* socket, bool* connected) {
  *connected = false;
  const int opened = ::socket(address.family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (opened < 0) return errorFromErrno(errno);
  if (local) {
    // Bound to an address alone, the port is chosen at connect, where it need only be unique
    // for the peer: a bind that picked it would need one unused by every connection of the
    // host, which grows slow and then fails once thousands of connections wait in TIME_WAIT.
    const int portAtConnect = 1;
    setsockopt(opened, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &portAtConnect, sizeof portAtConnect);
    if (::bind(opened, local->get(), local->length) != 0) {
      const int error = errno;
      ::close(opened);
      return errorFromErrno(error);
    }
  }
  if (::connect(opened, address.get(), address.length) == 0) {
    *connected = true;
  } else if (errno != EINPROGRESS) {
    const int error = errno;
    ::close(opened);
    return errorFromErrno(error);
  }
  *socket = opened;
  return 0;
}

ConnectAttempts::ConnectAttempts(EventLoop& loop, std::vector<SocketAddress> addresses,
                                 std::optional<SocketAddress> local, uint32_t delayMs, Done done)
    : loop_(loop), addresses_(std::move(addresses)), local_(std::move(local)), delayMs_(delayMs),
      done_(std::move(done)) {
  if (local_)
    std::erase_if(addresses_,
                  [&](const SocketAddress& a) { return a.family() != local_->family(); });
  // A local address of the other family than every address of the name cannot be used.
  lastError_ = addresses_.empty() ? mrAddressNotAvailable : mrConnectionRefused;
}

ConnectAttempts::~ConnectAttempts() {
  stopTimer();
  for (const Attempt& attempt : running_) {
    loop_.unwatch(attempt.watch);
    ::close(attempt.socket);
  }
}

void ConnectAttempts::start() {
  startNext();
}

void ConnectAttempts::startNext() {
  stopTimer();
  while (next_ < addresses_.size()) {
    Attempt attempt;
    bool connected = false;
    const int32_t error = open(addresses_[next_++], &attempt, &connected);
    if (error != 0) {
      lastError_ = error;
      continue; // the next address at once
    }
    running_.push_back(attempt);
    if (connected) return win(attempt.socket);
    if (next_ < addresses_.size())
      timer_ = loop_.startTimer(delayMs_, [this](uint32_t) { startNext(); });
    return;
  }
  if (running_.empty()) fail();
}

int32_t ConnectAttempts::open(const SocketAddress& address, Attempt* attempt, bool* connected) {
  if (const int32_t error = startConnecting(address, local_, &attempt->socket, connected);
      error != 0)
    return error;
  if (*connected) return 0;
  const int socket = attempt->socket;
  attempt->watch = loop_.watch(socket, EventLoop::Writable | EventLoop::EdgeTriggered,
                               [this, socket](uint32_t) { onReady(socket); });
  if (attempt->watch != 0) return 0;
  ::close(socket);
  return mrError;
}

void ConnectAttempts::onReady(int socket) {
  int error = 0;
  socklen_t length = sizeof error;
  if (getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
  if (error == 0) return win(socket);
  lastError_ = errorFromErrno(error);
  drop(socket, true);
  if (next_ < addresses_.size()) return startNext();
  if (running_.empty()) fail();
}

void ConnectAttempts::drop(int socket, bool close) {
  auto found = std::find_if(running_.begin(), running_.end(),
                            [socket](const Attempt& a) { return a.socket == socket; });
  if (found == running_.end()) return;
  if (found->watch != 0) loop_.unwatch(found->watch);
  if (close) ::close(socket);
  running_.erase(found);
}

void ConnectAttempts::win(int socket) {
  stopTimer();
  drop(socket, false);
  for (const Attempt& attempt : running_) {
    loop_.unwatch(attempt.watch);
    ::close(attempt.socket);
  }
  running_.clear();
  next_ = addresses_.size();
  Done done = std::move(done_);
  if (done) done(socket, 0); // last: done may destroy this object
}

void ConnectAttempts::fail() {
  stopTimer();
  next_ = addresses_.size();
  Done done = std::move(done_);
  if (done) done(-1, lastError_); // last: done may destroy this object
}

void ConnectAttempts::stopTimer() {
  if (timer_ != 0) loop_.killTimer(timer_);
  timer_ = 0;
}

} // namespace kivo::transport
