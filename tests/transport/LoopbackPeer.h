// Small peers for the transport tests: a listening socket on 127.0.0.1 whose accepted
// connection is served by a script on its own thread, plus blocking socket helpers with
// time limits so that a broken test fails instead of hanging.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

namespace kivo::testing {

/// Waits until fd is readable (or has urgent data with wantUrgent); false after timeoutMs.
inline bool waitReadable(int fd, int timeoutMs, bool wantUrgent = false) {
  pollfd entry{fd, static_cast<short>(wantUrgent ? POLLPRI : POLLIN), 0};
  return ::poll(&entry, 1, timeoutMs) == 1;
}

/// Writes all of text; throws when the socket fails.
inline void sendAll(int fd, const std::string& text) {
  size_t sent = 0;
  while (sent < text.size()) {
    ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) throw std::runtime_error("peer send failed");
    sent += static_cast<size_t>(n);
  }
}

/// Reads exactly size bytes (less when the connection ends or 5 s pass without data).
inline std::string receiveExactly(int fd, size_t size) {
  std::string data;
  char buffer[65536];
  while (data.size() < size && waitReadable(fd, 5000)) {
    ssize_t n = ::recv(fd, buffer, std::min(sizeof buffer, size - data.size()), 0);
    if (n <= 0) break;
    data.append(buffer, static_cast<size_t>(n));
  }
  return data;
}

/// Reads until the peer closes (or 5 s pass without data).
inline std::string receiveUntilClose(int fd) {
  std::string data;
  char buffer[65536];
  while (waitReadable(fd, 5000)) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    data.append(buffer, static_cast<size_t>(n));
  }
  return data;
}

/// Reads one line ending in LF (without waiting more than 5 s for each piece).
inline std::string receiveLine(int fd) {
  std::string line;
  char c;
  while (waitReadable(fd, 5000) && ::recv(fd, &c, 1, 0) == 1) {
    line.push_back(c);
    if (c == '\n') break;
  }
  return line;
}

/// Binds a TCP socket to address:0 (numeric IPv4 or IPv6) and listens with backlog; returns
/// the socket and its port.
inline int listenOn(const std::string& address, int* port, int backlog = 8) {
  sockaddr_storage local{};
  socklen_t length = 0;
  if (address.find(':') != std::string::npos) {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&local);
    v6->sin6_family = AF_INET6;
    inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr);
    length = sizeof *v6;
  } else {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&local);
    v4->sin_family = AF_INET;
    inet_pton(AF_INET, address.c_str(), &v4->sin_addr);
    length = sizeof *v4;
  }
  int fd = ::socket(local.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&local), length) != 0 ||
      ::listen(fd, backlog) != 0)
    throw std::runtime_error("listen failed on " + address);
  getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
  *port = ntohs(local.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&local)->sin6_port
                                            : reinterpret_cast<sockaddr_in*>(&local)->sin_port);
  return fd;
}

/// A free port on 127.0.0.1 with nothing listening on it.
inline int unusedPort() {
  int port = 0;
  int fd = listenOn("127.0.0.1", &port);
  ::close(fd);
  return port;
}

/// Connects a blocking socket to 127.0.0.1:port, optionally from a given local address.
inline int connectTo(int port, const std::string& from = "") {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (!from.empty()) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, from.c_str(), &local.sin_addr);
    ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
  }
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

/// A one-connection server on 127.0.0.1 (or the given numeric address): accepts one client and
/// runs script on it on a thread; the destructor waits for the script and closes everything.
class LoopbackPeer {
public:
  using Script = std::function<void(int client)>;

  explicit LoopbackPeer(Script script, const std::string& address = "127.0.0.1") {
    listener_ = listenOn(address, &port_);
    thread_ = std::thread([this, script = std::move(script)] {
      if (!waitReadable(listener_, 10000)) return;
      int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) return;
      try {
        script(client);
      } catch (const std::exception&) {
        // the test's own assertions report what went wrong
      }
      ::close(client);
    });
  }
  ~LoopbackPeer() {
    if (thread_.joinable()) thread_.join();
    ::close(listener_);
  }
  LoopbackPeer(const LoopbackPeer&) = delete;
  LoopbackPeer& operator=(const LoopbackPeer&) = delete;

  int port() const { return port_; }
  /// Waits for the script to end.
  void join() {
    if (thread_.joinable()) thread_.join();
  }

private:
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
};

} // namespace kivo::testing
