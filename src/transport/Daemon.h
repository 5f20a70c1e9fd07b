// Daemon: a TCP listener for active-mode data connections.
#pragma once

#include "transport/SecureTcpEvents.h"

#include <kivoftp/EventLoop.h>
#include <kivoftp/Status.h>

#include <cstdint>
#include <memory>
#include <string>

namespace kivo::transport {

class Daemon {
public:
  explicit Daemon(EventLoop& loop = EventLoop::current());
  ~Daemon();
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;

  void setEvents(DaemonEvents* events);
  /// Listens on port (0 = any free port) at localAddress ("" = any).
  Status Listen(int32_t port, const std::string& localAddress, int32_t flags);
  int32_t LocalPort() const;
  /// Accepts a pending connection; socket -1 when none. Blocking mode (Timeout not 0) waits
  /// up to Timeout for one. Only peers from allowedPeer (when set) are accepted.
  Status Accept(int* socket);
  /// Accept only connections from this address ("" = any).
  void setAllowedPeer(const std::string& address);
  Status Close();
  void setTimeout(int32_t milliseconds);
  int32_t Timeout() const;

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

} // namespace kivo::transport
