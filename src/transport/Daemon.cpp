// Daemon: a non-blocking listener. Pending connections are accepted as they arrive into a
// queue; peers other than the allowed one are closed at once, so only wanted connections are
// announced and handed out by Accept.
#include "transport/Daemon.h"

#include "transport/SocketAddress.h"
#include "transport/SocketErrors.h"

#include <kivoftp/Constants.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <deque>

namespace kivo::transport {

struct Daemon::Impl {
  explicit Impl(EventLoop& eventLoop) : loop(eventLoop) {}
  ~Impl() {
    *alive = false;
    stop();
  }

  void stop() {
    if (watchId != 0) loop.unwatch(watchId);
    watchId = 0;
    if (listener >= 0) ::close(listener);
    listener = -1;
    for (int socket : accepted)
      ::close(socket);
    accepted.clear();
    port = 0;
  }

  // Takes every pending connection off the listening socket; true when a wanted one came.
  bool drain() {
    bool gotOne = false;
    for (;;) {
      SocketAddress peer;
      peer.length = sizeof peer.storage;
      int socket = accept4(listener, peer.get(), &peer.length, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (socket < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return gotOne;
      }
      // Compared as text, so an IPv4 peer of a dual-stack listener (an IPv4-mapped address)
      // matches its IPv4 address.
      if (!allowedPeer.empty() && peer.text() != allowedPeer) {
        ::close(socket);
        continue;
      }
      accepted.push_back(socket);
      gotOne = true;
    }
  }

  void onReadable() {
    if (!drain() || events == nullptr || blocking) return;
    events->onConnectionPending();
  }

  EventLoop& loop;
  DaemonEvents* events = nullptr;
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);
  int listener = -1;
  EventLoop::WatchId watchId = 0;
  int32_t port = 0;
  std::deque<int> accepted;
  std::string allowedPeer;
  int family = AF_INET;
  int32_t timeout = 30000;
  bool blocking = false;
};

Daemon::Daemon(EventLoop& loop) : impl_(std::make_unique<Impl>(loop)) {}

Daemon::~Daemon() = default;

void Daemon::setEvents(DaemonEvents* events) {
  impl_->events = events;
}

Status Daemon::Listen(int32_t port, const std::string& localAddress, int32_t flags) {
  (void)flags;
  if (port < 0 || port > 65535) return makeError(mrInvalidParam1);
  const auto listenPort = static_cast<uint16_t>(port);
  SocketAddress address = SocketAddress::any(impl_->family, listenPort);
  if (!localAddress.empty() && !parseNumericAddress(localAddress, listenPort, &address))
    return makeError(mrInvalidParam2);
  impl_->stop();
  int socket = ::socket(address.family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (socket < 0) return makeError(errorFromErrno(errno));
  int reuse = 1;
  setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  if (::bind(socket, address.get(), address.length) != 0 || ::listen(socket, 8) != 0) {
    int error = errno;
    ::close(socket);
    return makeError(errorFromErrno(error));
  }
  impl_->listener = socket;
  impl_->port = SocketAddress::localOf(socket).port();
  Impl* impl = impl_.get();
  impl_->watchId = impl_->loop.watch(socket, EventLoop::Readable | EventLoop::EdgeTriggered,
                                     [impl](uint32_t) { impl->onReadable(); });
  if (impl_->watchId == 0) {
    impl_->stop();
    return makeError(mrError);
  }
  return kOk;
}

int32_t Daemon::LocalPort() const {
  return impl_->port;
}

Status Daemon::Accept(int* socket) {
  *socket = -1;
  if (impl_->listener < 0 && impl_->accepted.empty()) return makeError(mrNotConnected);
  impl_->drain();
  if (impl_->accepted.empty() && impl_->timeout != 0) {
    using Clock = std::chrono::steady_clock;
    auto until = Clock::now() + std::chrono::milliseconds(impl_->timeout);
    auto token = impl_->alive;
    impl_->blocking = true;
    while (impl_->accepted.empty() && impl_->listener >= 0) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
      if (left <= 0) break;
      impl_->loop.runOnce(static_cast<int>(std::min<long long>(left, INT_MAX)));
      if (!*token) return makeError(mrAbort);
    }
    impl_->blocking = false;
    if (impl_->accepted.empty()) return makeError(mrTimeout);
  }
  if (impl_->accepted.empty()) return kOk;
  *socket = impl_->accepted.front();
  impl_->accepted.pop_front();
  return kOk;
}

Status Daemon::setFamily(int family) {
  if (family != AF_INET && family != AF_INET6) return makeError(mrInvalidParam1);
  impl_->family = family;
  return kOk;
}

void Daemon::setAllowedPeer(const std::string& address) {
  impl_->allowedPeer = address;
}

Status Daemon::Close() {
  impl_->stop();
  return kOk;
}

void Daemon::setTimeout(int32_t milliseconds) {
  impl_->timeout = milliseconds > 0 ? milliseconds : 0;
}

int32_t Daemon::Timeout() const {
  return impl_->timeout;
}

} // namespace kivo::transport
