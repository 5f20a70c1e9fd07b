// SocksHandshake: the client side of a SOCKS4/4a or SOCKS5 CONNECT negotiation as a byte
// exchange, independent of the socket that carries it.
#pragma once

#include "common/Secret.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kivo::transport {

class SocksHandshake {
public:
  enum class Version { Socks4, Socks5 };

  /// What the negotiation needs next.
  struct Step {
    enum Kind { NeedMore, Send, Done, Failed };
    Kind kind = NeedMore;
    std::vector<uint8_t> bytes; ///< to send (Send)
    int32_t error = 0;          ///< ErrorConstants code (Failed)
    size_t consumed = 0;        ///< reply bytes used from the input
    bool secret = false;        ///< bytes carries the password: wipe them once sent
  };

  /// Negotiates a connection to host:port (SOCKS4a and SOCKS5 pass names to the proxy).
  SocksHandshake(Version version, std::string host, uint16_t port, std::string user,
                 std::string_view password);

  /// The first request (kind Send), or Failed when the request cannot be expressed.
  Step start();
  /// Feeds the bytes received so far (not yet consumed); consumes whole replies only.
  Step feed(const uint8_t* data, size_t size);

private:
  enum class Phase { Socks4Reply, MethodReply, AuthReply, ConnectReply, Finished };

  Step socks4Request() const;
  Step socks5Connect() const;
  Step socks5Auth() const;
  Step onSocks4Reply(const uint8_t* data, size_t size);
  Step onMethodReply(const uint8_t* data, size_t size);
  Step onAuthReply(const uint8_t* data, size_t size);
  Step onConnectReply(const uint8_t* data, size_t size);

  Version version_;
  std::string host_;
  uint16_t port_;
  std::string user_;
  Secret password_;
  Phase phase_ = Phase::Finished;
};

} // namespace kivo::transport
