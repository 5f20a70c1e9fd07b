// Runs getaddrinfo on a detached helper thread and posts the answer to the requesting loop.
#include "transport/Resolver.h"

#include "transport/ConnectSeam.h"
#include "transport/LoopPoster.h"
#include "transport/SocketErrors.h"

#include <netdb.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <thread>

namespace kivo::transport {

namespace {

bool sameAddress(const SocketAddress& a, const SocketAddress& b) {
  return a.length == b.length && std::memcmp(&a.storage, &b.storage, a.length) == 0;
}

Resolution lookup(const std::string& host, uint16_t port) {
  Resolution result;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  int status = getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (status != 0) {
    result.error = errorFromResolver(status, errno);
    return result;
  }
  std::vector<SocketAddress> addresses;
  for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_family != AF_INET && entry->ai_family != AF_INET6) continue;
    SocketAddress address = SocketAddress::from(entry->ai_addr, entry->ai_addrlen);
    address.setPort(port);
    addresses.push_back(address);
  }
  freeaddrinfo(found);
  result.addresses = interleaveFamilies(addresses);
  if (result.addresses.empty()) result.error = errorFromResolver(EAI_NONAME, 0);
  return result;
}

void post(EventLoop& loop, std::shared_ptr<std::atomic<bool>> cancelled,
          ResolveRequest::Callback callback, Resolution answer) {
  loop.post([cancelled = std::move(cancelled), callback = std::move(callback),
             answer = std::move(answer)] {
    if (!cancelled->load()) callback(answer);
  });
}

} // namespace

std::vector<SocketAddress> interleaveFamilies(const std::vector<SocketAddress>& addresses) {
  std::deque<SocketAddress> first;
  std::deque<SocketAddress> other;
  for (const SocketAddress& address : addresses) {
    if (std::any_of(first.begin(), first.end(),
                    [&](const SocketAddress& a) { return sameAddress(a, address); }) ||
        std::any_of(other.begin(), other.end(),
                    [&](const SocketAddress& a) { return sameAddress(a, address); }))
      continue;
    (address.family() == addresses.front().family() ? first : other).push_back(address);
  }
  std::vector<SocketAddress> ordered;
  ordered.reserve(first.size() + other.size());
  while (!first.empty() || !other.empty()) {
    for (std::deque<SocketAddress>* family : {&first, &other}) {
      if (family->empty()) continue;
      ordered.push_back(family->front());
      family->pop_front();
    }
  }
  return ordered;
}

std::unique_ptr<ResolveRequest> ResolveRequest::start(EventLoop& loop, const std::string& given,
                                                      uint16_t port, Callback callback) {
  std::unique_ptr<ResolveRequest> request(new ResolveRequest());
  auto cancelled = request->cancelled_;
  const std::string host = withoutBrackets(given);
  Resolution known;
  if (std::optional<std::vector<SocketAddress>> fake = overriddenResolve(host, port)) {
    known.addresses = std::move(*fake);
    if (known.addresses.empty()) known.error = errorFromResolver(EAI_NONAME, 0);
  }
  SocketAddress numeric;
  if (known.addresses.empty() && known.error == 0 && parseNumericAddress(host, port, &numeric))
    known.addresses.push_back(numeric);
  if (!known.addresses.empty() || known.error != 0) {
    post(loop, std::move(cancelled), std::move(callback), std::move(known));
    return request;
  }
  LoopPoster poster = threadSafePoster(loop);
  std::thread([poster, cancelled, host, port, callback = std::move(callback)]() mutable {
    Resolution result = lookup(host, port);
    poster([cancelled, callback = std::move(callback), result = std::move(result)] {
      if (!cancelled->load()) callback(result);
    });
  }).detach();
  return request;
}

} // namespace kivo::transport
