// Runs getaddrinfo on a detached helper thread and posts the answer to the requesting loop.
#include "transport/Resolver.h"

#include "transport/LoopPoster.h"
#include "transport/SocketErrors.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace kivo::transport {

namespace {

Resolution lookup(const std::string& host, uint16_t port) {
  Resolution result;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  int status = getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (status != 0) {
    result.error = errorFromResolver(status, errno);
    return result;
  }
  std::memcpy(&result.address, found->ai_addr, sizeof result.address);
  result.address.sin_port = htons(port);
  freeaddrinfo(found);
  return result;
}

} // namespace

bool parseIpv4(const std::string& text, uint16_t port, sockaddr_in* out) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  if (inet_pton(AF_INET, text.c_str(), &address.sin_addr) != 1) return false;
  *out = address;
  return true;
}

std::unique_ptr<ResolveRequest> ResolveRequest::start(EventLoop& loop, const std::string& host,
                                                      uint16_t port, Callback callback) {
  std::unique_ptr<ResolveRequest> request(new ResolveRequest());
  auto cancelled = request->cancelled_;
  Resolution numeric;
  if (parseIpv4(host, port, &numeric.address)) {
    loop.post([cancelled, callback = std::move(callback), numeric] {
      if (!cancelled->load()) callback(numeric);
    });
    return request;
  }
  LoopPoster poster = threadSafePoster(loop);
  std::thread([poster, cancelled, host, port, callback = std::move(callback)]() mutable {
    Resolution result = lookup(host, port);
    poster([cancelled, callback = std::move(callback), result] {
      if (!cancelled->load()) callback(result);
    });
  }).detach();
  return request;
}

} // namespace kivo::transport
