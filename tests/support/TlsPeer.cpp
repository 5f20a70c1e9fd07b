// The TLS peer: an SSL_CTX with the given identity (sessions cached and ticketed, so clients
// can resume), an accepting thread and one thread per connection.
#include "support/TlsPeer.h"

#include "support/TlsServerContext.h"

#include <openssl/err.h>
#include <openssl/x509.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <stdexcept>

namespace kivo::test {
namespace {

constexpr int kTimeoutMs = 5000;

void setTimeouts(int socket) {
  timeval limit{kTimeoutMs / 1000, 0};
  setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
  return address;
}

} // namespace

TlsPeerConnection::~TlsPeerConnection() {
  SSL_free(ssl_);
  ::close(socket_);
}

std::string TlsPeerConnection::readClearLine() {
  std::string line;
  char c;
  while (::recv(socket_, &c, 1, 0) == 1) {
    line.push_back(c);
    if (c == '\n') break;
  }
  return line;
}

void TlsPeerConnection::writeClear(const std::string& bytes) {
  ::send(socket_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

bool TlsPeerConnection::startTls() {
  ssl_ = SSL_new(context_);
  SSL_set_fd(ssl_, socket_);
  ERR_clear_error();
  if (SSL_accept(ssl_) == 1) return true;
  failure_ = opensslReason();
  return false;
}

bool TlsPeerConnection::resumed() const {
  return ssl_ && SSL_session_reused(ssl_) == 1;
}

std::string TlsPeerConnection::version() const {
  return ssl_ ? SSL_get_version(ssl_) : "";
}

std::string TlsPeerConnection::serverName() const {
  const char* name = ssl_ ? SSL_get_servername(ssl_, TLSEXT_NAMETYPE_host_name) : nullptr;
  return name ? name : "";
}

std::string TlsPeerConnection::clientSubject() const {
  X509* peer = ssl_ ? SSL_get0_peer_certificate(ssl_) : nullptr;
  if (peer == nullptr) return "";
  char text[256] = {};
  X509_NAME_oneline(X509_get_subject_name(peer), text, sizeof text);
  return text;
}

std::string TlsPeerConnection::readLine() {
  std::string line;
  char c;
  while (SSL_read(ssl_, &c, 1) == 1) {
    line.push_back(c);
    if (c == '\n') break;
  }
  return line;
}

void TlsPeerConnection::write(const std::string& bytes) {
  size_t written = 0;
  if (!bytes.empty()) SSL_write_ex(ssl_, bytes.data(), bytes.size(), &written);
}

std::string TlsPeerConnection::readToEnd(bool* closeNotify) {
  std::string data;
  char buffer[65536];
  for (;;) {
    size_t got = 0;
    ERR_clear_error();
    int result = SSL_read_ex(ssl_, buffer, sizeof buffer, &got);
    if (result == 1) {
      data.append(buffer, got);
      continue;
    }
    *closeNotify = SSL_get_error(ssl_, result) == SSL_ERROR_ZERO_RETURN;
    return data;
  }
}

void TlsPeerConnection::writeWithTicket(const std::string& bytes) {
  SSL_new_session_ticket(ssl_);
  write(bytes);
}

void TlsPeerConnection::closeNotify() {
  SSL_shutdown(ssl_);
}

bool TlsPeerConnection::tcpEnded(int waitMs) {
  pollfd entry{socket_, POLLIN, 0};
  if (::poll(&entry, 1, waitMs) != 1) return false;
  char c;
  return ::recv(socket_, &c, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

TlsPeer::TlsPeer(const TlsPeerOptions& options, Script script) {
  context_ = makeTlsServerContext(options.identity, options.maxVersion, options.clientCaFile,
                                  options.requireClientCertificate, "kivo-test-peer", "the peer");
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in local = loopback(0);
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      ::listen(listener_, 8) != 0)
    throw std::runtime_error("the peer cannot listen");
  socklen_t length = sizeof local;
  getsockname(listener_, reinterpret_cast<sockaddr*>(&local), &length);
  port_ = ntohs(local.sin_port);
  script_ = std::move(script);
  acceptor_ = std::thread([this, count = options.connections] {
    for (int index = 0; index < count; ++index) {
      pollfd entry{listener_, POLLIN, 0};
      if (::poll(&entry, 1, 10000) != 1) return;
      int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) return;
      run(client, index);
    }
  });
}

void TlsPeer::connectTo(int port, int index) {
  int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in remote = loopback(port);
  if (::connect(socket, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) != 0) {
    ::close(socket);
    throw std::runtime_error("the peer cannot connect out");
  }
  run(socket, index);
}

void TlsPeer::run(int socket, int index) {
  setTimeouts(socket);
  std::lock_guard<std::mutex> lock(mutex_);
  workers_.emplace_back([this, socket, index] {
    TlsPeerConnection connection(socket, context_);
    script_(connection, index);
  });
}

void TlsPeer::join() {
  if (acceptor_.joinable()) acceptor_.join();
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& worker : workers_)
    if (worker.joinable()) worker.join();
}

TlsPeer::~TlsPeer() {
  join();
  ::close(listener_);
  SSL_CTX_free(context_);
}

} // namespace kivo::test
