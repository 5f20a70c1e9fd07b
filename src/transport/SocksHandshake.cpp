// SOCKS4 (with the 4a extension for names) and SOCKS5 (RFC 1928 CONNECT to an IPv4 or IPv6
// address or a name, no authentication or username/password authentication of RFC 1929),
// mapping refusals to error codes.
#include "transport/SocksHandshake.h"

#include "transport/SocketAddress.h"

#include <kivoftp/Constants.h>

#include <netinet/in.h>

namespace kivo::transport {

namespace {

using Step = SocksHandshake::Step;

Step failed(int32_t error) {
  Step step;
  step.kind = Step::Failed;
  step.error = error;
  return step;
}

Step send(std::vector<uint8_t> bytes, size_t consumed) {
  Step step;
  step.kind = Step::Send;
  step.bytes = std::move(bytes);
  step.consumed = consumed;
  return step;
}

void appendPort(std::vector<uint8_t>& out, uint16_t port) {
  out.push_back(static_cast<uint8_t>(port >> 8));
  out.push_back(static_cast<uint8_t>(port & 0xFF));
}

void appendText(std::vector<uint8_t>& out, const std::string& text) {
  out.insert(out.end(), text.begin(), text.end());
}

int32_t socks5ReplyError(uint8_t reply) {
  switch (reply) {
  case 2:
    return mrSocks5NoRuleSet;
  case 3:
    return mrSocks5NetworkUnreachable;
  case 4:
    return mrSocks5HostUnreachable;
  case 5:
    return mrSocks5ConnectionRefused;
  case 6:
    return mrSocks5TTLExpired;
  case 7:
    return mrSocks5CommandNotSupported;
  case 8:
    return mrSocks5AddressTypeNotSupported;
  default:
    return mrSocks5ServerFailure;
  }
}

} // namespace

SocksHandshake::SocksHandshake(Version version, std::string host, uint16_t port, std::string user,
                               std::string_view password)
    : version_(version), host_(std::move(host)), port_(port), user_(std::move(user)),
      password_(password) {}

Step SocksHandshake::start() {
  if (version_ == Version::Socks4) {
    phase_ = Phase::Socks4Reply;
    return socks4Request();
  }
  phase_ = Phase::MethodReply;
  std::vector<uint8_t> greeting = {5, 1, 0};
  if (!user_.empty()) greeting = {5, 2, 0, 2};
  return send(std::move(greeting), 0);
}

Step SocksHandshake::feed(const uint8_t* data, size_t size) {
  switch (phase_) {
  case Phase::Socks4Reply:
    return onSocks4Reply(data, size);
  case Phase::MethodReply:
    return onMethodReply(data, size);
  case Phase::AuthReply:
    return onAuthReply(data, size);
  case Phase::ConnectReply:
    return onConnectReply(data, size);
  case Phase::Finished:
    break;
  }
  return failed(mrError);
}

Step SocksHandshake::socks4Request() const {
  if (user_.find('\0') != std::string::npos || host_.find('\0') != std::string::npos)
    return failed(mrInvalidParam1);
  std::vector<uint8_t> request = {4, 1};
  appendPort(request, port_);
  SocketAddress numeric;
  const bool isAddress = parseNumericAddress(host_, port_, &numeric);
  // SOCKS4 carries IPv4 addresses only; handed over as a name, an IPv6 literal would make the
  // proxy pick a family of its own.
  if (isAddress && numeric.family() != AF_INET) return failed(mrAddressNotAvailable);
  if (isAddress) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&numeric.storage);
    const auto* ip = reinterpret_cast<const uint8_t*>(&v4->sin_addr);
    request.insert(request.end(), ip, ip + 4);
  } else {
    request.insert(request.end(), {0, 0, 0, 1}); // 4a: the proxy resolves the name below
  }
  appendText(request, user_);
  request.push_back(0);
  if (!isAddress) {
    appendText(request, host_);
    request.push_back(0);
  }
  return send(std::move(request), 0);
}

Step SocksHandshake::onSocks4Reply(const uint8_t* data, size_t size) {
  if (size < 8) return Step{};
  phase_ = Phase::Finished;
  if (data[0] != 0) return failed(mrError);
  switch (data[1]) {
  case 90: {
    Step done;
    done.kind = Step::Done;
    done.consumed = 8;
    return done;
  }
  case 92:
    return failed(mrSocks4NoIdentd);
  case 93:
    return failed(mrSocks4DifferentUserID);
  default:
    return failed(mrSocks4RequestRejected);
  }
}

Step SocksHandshake::onMethodReply(const uint8_t* data, size_t size) {
  if (size < 2) return Step{};
  if (data[0] != 5) return failed(mrError);
  if (data[1] == 0) {
    phase_ = Phase::ConnectReply;
    Step next = socks5Connect();
    next.consumed = 2;
    return next;
  }
  if (data[1] == 2 && !user_.empty()) {
    phase_ = Phase::AuthReply;
    Step next = socks5Auth();
    next.consumed = 2;
    return next;
  }
  phase_ = Phase::Finished;
  return failed(mrSocks4NoAcceptableMethods);
}

Step SocksHandshake::socks5Auth() const {
  if (user_.size() > 255 || password_.size() > 255) return failed(mrAuthentication);
  // Built in one buffer of its final size, so that no copy of the password is left behind.
  std::vector<uint8_t> request;
  request.reserve(3 + user_.size() + password_.size());
  request = {1, static_cast<uint8_t>(user_.size())};
  appendText(request, user_);
  request.push_back(static_cast<uint8_t>(password_.size()));
  request.insert(request.end(), password_.data(), password_.data() + password_.size());
  Step step = send(std::move(request), 0);
  step.secret = true;
  return step;
}

Step SocksHandshake::onAuthReply(const uint8_t* data, size_t size) {
  if (size < 2) return Step{};
  if (data[1] != 0) {
    phase_ = Phase::Finished;
    return failed(mrSocks5AuthFailed);
  }
  phase_ = Phase::ConnectReply;
  Step next = socks5Connect();
  next.consumed = 2;
  return next;
}

Step SocksHandshake::socks5Connect() const {
  std::vector<uint8_t> request = {5, 1, 0};
  SocketAddress numeric;
  if (parseNumericAddress(host_, port_, &numeric) && numeric.family() == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&numeric.storage);
    const auto* ip = reinterpret_cast<const uint8_t*>(&v4->sin_addr);
    request.push_back(1);
    request.insert(request.end(), ip, ip + 4);
  } else if (numeric.family() == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&numeric.storage);
    request.push_back(4);
    request.insert(request.end(), v6->sin6_addr.s6_addr, v6->sin6_addr.s6_addr + 16);
  } else {
    if (host_.size() > 255) return failed(mrInvalidParam1);
    request.push_back(3);
    request.push_back(static_cast<uint8_t>(host_.size()));
    appendText(request, host_);
  }
  appendPort(request, port_);
  return send(std::move(request), 0);
}

Step SocksHandshake::onConnectReply(const uint8_t* data, size_t size) {
  if (size < 5) return Step{};
  if (data[0] != 5) {
    phase_ = Phase::Finished;
    return failed(mrError);
  }
  if (data[1] != 0) {
    phase_ = Phase::Finished;
    return failed(socks5ReplyError(data[1]));
  }
  size_t addressLength;
  switch (data[3]) {
  case 1:
    addressLength = 4;
    break;
  case 3:
    addressLength = 1 + size_t{data[4]};
    break;
  case 4:
    addressLength = 16;
    break;
  default:
    phase_ = Phase::Finished;
    return failed(mrSocks5AddressTypeNotSupported);
  }
  size_t total = 4 + addressLength + 2;
  if (size < total) return Step{};
  phase_ = Phase::Finished;
  Step done;
  done.kind = Step::Done;
  done.consumed = total;
  return done;
}

} // namespace kivo::transport
