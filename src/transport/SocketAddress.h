// SocketAddress: an IPv4 or IPv6 socket address, its numeric text and the parse of numeric
// address text of either family.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <string>

namespace kivo::transport {

struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;

  /// AF_INET, AF_INET6, or AF_UNSPEC when empty.
  int family() const { return length == 0 ? AF_UNSPEC : storage.ss_family; }
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
  sockaddr* get() { return reinterpret_cast<sockaddr*>(&storage); }
  uint16_t port() const;
  void setPort(uint16_t port);
  /// Numeric text: dotted IPv4, or IPv6 (with "%scope" for a scoped address); an IPv4 address
  /// mapped into IPv6 reads as the IPv4 address. Empty for other families.
  std::string text() const;
  bool sameHost(const SocketAddress& other) const { return text() == other.text(); }

  /// The wildcard address of family (AF_INET or AF_INET6) with port.
  static SocketAddress any(int family, uint16_t port);
  /// Copies an address the system filled in (getsockname, accept).
  static SocketAddress from(const sockaddr* address, socklen_t length);
  /// The local or remote end of a socket; empty when there is none.
  static SocketAddress localOf(int socket);
  static SocketAddress peerOf(int socket);
};

/// Parses numeric IPv4 or IPv6 text (an IPv6 one may name its scope after "%"); never
/// resolves. False when text is no numeric address.
bool parseNumericAddress(const std::string& text, uint16_t port, SocketAddress* out);
/// AF_INET or AF_INET6 for numeric address text, AF_UNSPEC for anything else.
int numericAddressFamily(const std::string& text);
/// An IPv6 literal in brackets ("[::1]") without them; other text unchanged.
std::string withoutBrackets(const std::string& host);

} // namespace kivo::transport
