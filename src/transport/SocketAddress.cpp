#include "transport/SocketAddress.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <cstring>

namespace kivo::transport {

uint16_t SocketAddress::port() const {
  switch (family()) {
  case AF_INET:
    return ntohs(reinterpret_cast<const sockaddr_in*>(&storage)->sin_port);
  case AF_INET6:
    return ntohs(reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_port);
  default:
    return 0;
  }
}

void SocketAddress::setPort(uint16_t port) {
  if (family() == AF_INET) reinterpret_cast<sockaddr_in*>(&storage)->sin_port = htons(port);
  if (family() == AF_INET6) reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port = htons(port);
}

std::string SocketAddress::text() const {
  if (family() == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&storage);
    if (IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr)) {
      char buffer[INET_ADDRSTRLEN] = {};
      inet_ntop(AF_INET, v6->sin6_addr.s6_addr + 12, buffer, sizeof buffer);
      return buffer;
    }
  } else if (family() != AF_INET) {
    return {}; // a local socket pair has no IP address
  }
  char host[NI_MAXHOST] = {};
  if (getnameinfo(get(), length, host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0) return {};
  return host;
}

SocketAddress SocketAddress::any(int family, uint16_t port) {
  SocketAddress address;
  if (family == AF_INET6) {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address.storage);
    v6->sin6_family = AF_INET6;
    v6->sin6_addr = in6addr_any;
    address.length = sizeof(sockaddr_in6);
  } else {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address.storage);
    v4->sin_family = AF_INET;
    v4->sin_addr.s_addr = htonl(INADDR_ANY);
    address.length = sizeof(sockaddr_in);
  }
  address.setPort(port);
  return address;
}

SocketAddress SocketAddress::from(const sockaddr* address, socklen_t length) {
  SocketAddress copy;
  if (length > sizeof copy.storage) return copy;
  std::memcpy(&copy.storage, address, length);
  copy.length = length;
  return copy;
}

SocketAddress SocketAddress::localOf(int socket) {
  SocketAddress address;
  address.length = sizeof address.storage;
  if (getsockname(socket, address.get(), &address.length) != 0) address.length = 0;
  return address;
}

SocketAddress SocketAddress::peerOf(int socket) {
  SocketAddress address;
  address.length = sizeof address.storage;
  if (getpeername(socket, address.get(), &address.length) != 0) address.length = 0;
  return address;
}

bool parseNumericAddress(const std::string& text, uint16_t port, SocketAddress* out) {
  if (text.empty() || text.find('\0') != std::string::npos) return false;
  // inet_pton first: getaddrinfo would also take the old forms such as "127.1" or "0x7f.1".
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
    SocketAddress address = SocketAddress::any(AF_INET, port);
    reinterpret_cast<sockaddr_in*>(&address.storage)->sin_addr = v4;
    *out = address;
    return true;
  }
  if (text.find(':') == std::string::npos) return false;
  addrinfo hints{};
  hints.ai_family = AF_INET6;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST;
  addrinfo* found = nullptr;
  if (getaddrinfo(text.c_str(), nullptr, &hints, &found) != 0) return false;
  *out = SocketAddress::from(found->ai_addr, found->ai_addrlen);
  freeaddrinfo(found);
  out->setPort(port);
  return true;
}

int numericAddressFamily(const std::string& text) {
  SocketAddress address;
  return parseNumericAddress(text, 0, &address) ? address.family() : AF_UNSPEC;
}

std::string withoutBrackets(const std::string& host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    return host.substr(1, host.size() - 2);
  return host;
}

} // namespace kivo::transport
