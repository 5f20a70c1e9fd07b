// Name resolution that never blocks the event loop: numeric IPv4 addresses are parsed at
// once, names are resolved on a helper thread whose answer is posted back to the loop.
#pragma once

#include <kivoftp/EventLoop.h>

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace kivo::transport {

/// The answer: error 0 and an IPv4 address, or an ErrorConstants code.
struct Resolution {
  int32_t error = 0;
  sockaddr_in address{};
};

/// One pending resolution; destroying or cancelling it drops the answer.
class ResolveRequest {
public:
  ~ResolveRequest() { cancel(); }
  void cancel() { cancelled_->store(true); }

  using Callback = std::function<void(const Resolution&)>;
  /// Starts resolving host (IPv4) for port; callback runs on loop's thread at a later turn.
  static std::unique_ptr<ResolveRequest> start(EventLoop& loop, const std::string& host,
                                               uint16_t port, Callback callback);

private:
  ResolveRequest() = default;
  std::shared_ptr<std::atomic<bool>> cancelled_ = std::make_shared<std::atomic<bool>>(false);
};

/// Parses dotted IPv4 text; false when it is not one.
bool parseIpv4(const std::string& text, uint16_t port, sockaddr_in* out);

} // namespace kivo::transport
