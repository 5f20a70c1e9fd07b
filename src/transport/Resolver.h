// Name resolution that never blocks the event loop: numeric IPv4 and IPv6 addresses are parsed
// at once, names are resolved (both families) on a helper thread whose answer is posted back to
// the loop.
#pragma once

#include "transport/SocketAddress.h"

#include <kivoftp/EventLoop.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kivo::transport {

/// The answer: error 0 and at least one address, in the order to try them, or an
/// ErrorConstants code.
struct Resolution {
  int32_t error = 0;
  std::vector<SocketAddress> addresses;
};

/// One pending resolution; destroying or cancelling it drops the answer.
class ResolveRequest {
public:
  ~ResolveRequest() { cancel(); }
  void cancel() { cancelled_->store(true); }

  using Callback = std::function<void(const Resolution&)>;
  /// Starts resolving host (IPv4 and IPv6; an IPv6 literal may stand in brackets) for port;
  /// callback runs on loop's thread at a later turn.
  static std::unique_ptr<ResolveRequest> start(EventLoop& loop, const std::string& host,
                                               uint16_t port, Callback callback);

private:
  ResolveRequest() = default;
  std::shared_ptr<std::atomic<bool>> cancelled_ = std::make_shared<std::atomic<bool>>(false);
};

/// The order in which to try addresses (RFC 8305): the families alternate, starting with the
/// family of the first address; within a family the resolver's order stays. Duplicates go.
std::vector<SocketAddress> interleaveFamilies(const std::vector<SocketAddress>& addresses);

} // namespace kivo::transport
