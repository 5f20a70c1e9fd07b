// Daemon: a TCP listener for active-mode data connections.
#pragma once

#include "transport/SecureTcpEvents.h"

#include <kivoftp/EventLoop.h>
#include <kivoftp/Status.h>

#include <cstdint>
#include <memory>
#include <string>

namespace kivo::transport {

/// Listens on the thread's EventLoop. Connections are taken off the socket as they arrive;
/// those from other peers than the allowed one are closed at once.
class Daemon {
public:
  /// A listener that is not listening yet, on loop (the calling thread's by default).
  explicit Daemon(EventLoop& loop = EventLoop::current());
  /// Stops listening and closes connections not yet accepted.
  ~Daemon();
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;

  /// The one subscriber of the connection-pending event (nullptr to unsubscribe).
  void setEvents(DaemonEvents* events);
  /// Listens on port (0 = any free port) at localAddress, numeric IPv4 or IPv6 text ("" = any
  /// address of Family), ending an earlier listen. Failures: mrInvalidParam1/2 for bad
  /// arguments, the socket's error otherwise.
  Status Listen(int32_t port, const std::string& localAddress, int32_t flags);
  /// The family a Listen without a local address uses: AF_INET (default) or AF_INET6 (the
  /// IPv6 wildcard, which takes IPv4 peers too where the system allows). mrInvalidParam1 for
  /// another value.
  Status setFamily(int family);
  /// The port listened on (0 when not listening).
  int32_t LocalPort() const;
  /// Accepts a pending connection (a non-blocking socket the caller then owns); socket -1
  /// when none. Blocking mode (Timeout not 0) waits up to Timeout for one (else mrTimeout).
  /// mrNotConnected when not listening.
  Status Accept(int* socket);
  /// Accept only connections from this address, numeric text of either family ("" = any).
  void setAllowedPeer(const std::string& address);
  /// Stops listening.
  Status Close();
  /// Bound of a blocking Accept in ms; 0 = Accept never waits (default 30000).
  void setTimeout(int32_t milliseconds);
  int32_t Timeout() const;

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

} // namespace kivo::transport
