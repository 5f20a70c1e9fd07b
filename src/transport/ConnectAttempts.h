// ConnectAttempts: connects to the first of a name's addresses that answers, happy-eyeballs
// style (RFC 8305): one attempt at a time with a head start of the attempt delay for each,
// the next one started at once when an attempt fails, the first to connect wins and the
// others are closed.
#pragma once

#include "transport/SocketAddress.h"

#include <kivoftp/EventLoop.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace kivo::transport {

/// Opens a non-blocking socket for address (bound to local when given) and starts connecting
/// it: 0 and the socket (*connected when it connected at once), or the failure's ErrorConstants
/// code (nothing is left open then).
int32_t startConnecting(const SocketAddress& address, const std::optional<SocketAddress>& local,
                        int* socket, bool* connected);

class ConnectAttempts {
public:
  /// The winner's connected non-blocking socket (the callee owns it) and error 0, or socket -1
  /// and the ErrorConstants code of the last failure.
  using Done = std::function<void(int socket, int32_t error)>;
  static constexpr uint32_t kDefaultDelayMs = 250;

  /// addresses in the order to try them; local: the address to bind each socket to (only
  /// addresses of its family are tried).
  ConnectAttempts(EventLoop& loop, std::vector<SocketAddress> addresses,
                  std::optional<SocketAddress> local, uint32_t delayMs, Done done);
  /// Closes the attempts still running; done is not called.
  ~ConnectAttempts();
  ConnectAttempts(const ConnectAttempts&) = delete;
  ConnectAttempts& operator=(const ConnectAttempts&) = delete;

  /// Starts the first attempt. done runs once, possibly before start returns; the object may
  /// be destroyed from inside done.
  void start();

private:
  struct Attempt {
    int socket = -1;
    EventLoop::WatchId watch = 0;
  };

  void startNext();
  /// 0 when the attempt runs (or has connected: *connected), else the failure's code.
  int32_t open(const SocketAddress& address, Attempt* attempt, bool* connected);
  void onReady(int socket);
  void drop(int socket, bool close);
  void win(int socket);
  void fail();
  void stopTimer();

  EventLoop& loop_;
  std::vector<SocketAddress> addresses_;
  std::optional<SocketAddress> local_;
  uint32_t delayMs_;
  Done done_;
  size_t next_ = 0;
  std::vector<Attempt> running_;
  uint32_t timer_ = 0;
  int32_t lastError_ = 0;
};

} // namespace kivo::transport
