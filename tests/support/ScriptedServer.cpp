#include "support/ScriptedServer.h"

#include "support/LoopbackSockets.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>

namespace kivo::test {
namespace {

using Clock = std::chrono::steady_clock;

// Waits until fd is readable; false on time-out or when the server stops.
bool waitReadable(int fd, Clock::time_point deadline, const std::atomic<bool>& stopping) {
  while (!stopping.load()) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left < 50 ? left : 50));
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
  }
  return false;
}

void closeSocket(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

} // namespace

// Reads what has arrived (under TLS: decrypted) into the buffer; false on time-out or close.
bool ScriptContext::receiveMore(Clock::time_point deadline) {
  const bool decrypted = tls_ && tls_->pending();
  if (control_ < 0 || (!decrypted && !waitReadable(control_, deadline, stopping_))) return false;
  char chunk[4096];
  const long n = tls_ ? tls_->read(chunk, sizeof chunk) : ::recv(control_, chunk, sizeof chunk, 0);
  if (n <= 0) return false;
  buffered_.append(chunk, static_cast<size_t>(n));
  return true;
}

bool ScriptContext::readLine(std::string* line, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    const size_t end = buffered_.find('\n');
    if (end != std::string::npos) {
      *line = buffered_.substr(0, end);
      lastCrLf_ = !line->empty() && line->back() == '\r';
      if (lastCrLf_) line->pop_back();
      buffered_.erase(0, end + 1);
      if (record_) record_(*line);
      return true;
    }
    if (!receiveMore(deadline)) return false;
  }
}

bool ScriptContext::sendAll(const std::string& bytes) {
  return tls_ ? tls_->write(bytes) : sendAll(control_, bytes);
}

bool ScriptContext::sendAll(int socket, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

ScriptedServer::ScriptedServer() : ScriptedServer(std::string("127.0.0.1")) {}

ScriptedServer::ScriptedServer(const std::string& bindAddress) {
  listener_ = listenOn(bindAddress, 0, &port_);
  if (listener_ < 0) ADD_FAILURE() << "scripted server: cannot listen on " << bindAddress;
  context_.record_ = [this](const std::string& line) { record(line); };
}

ScriptedServer::ScriptedServer(const ScriptedServer* beside)
    : listener_(::fcntl(beside->listener_, F_DUPFD_CLOEXEC, 0)), port_(beside->port_) {
  context_.record_ = [this](const std::string& line) { record(line); };
}

ScriptedServer::~ScriptedServer() {
  if (thread_.joinable() && !verified_) verify();
  context_.stopping_ = true;
  if (thread_.joinable()) thread_.join();
  context_.tls_.reset();
  closeSocket(context_.control_);
  closeSocket(listener_);
}

ScriptedServer& ScriptedServer::reply(const std::string& line) {
  return raw(line + "\r\n");
}

ScriptedServer& ScriptedServer::raw(const std::string& bytes) {
  return step("send " + bytes.substr(0, 40), [bytes](ScriptContext& c) {
    return c.sendAll(bytes) ? std::string() : std::string("the client is gone");
  });
}

ScriptedServer& ScriptedServer::expect(const std::string& line) {
  return step("expect \"" + line + "\"", [this, line](ScriptContext& c) {
    std::string got;
    if (!c.readLine(&got, stepTimeout_)) return std::string("no line arrived");
    if (got != line) return "received \"" + got + "\"";
    return c.lastLineEndedWithCrLf() ? std::string() : std::string("no CR LF at the end");
  });
}

ScriptedServer& ScriptedServer::expectNothingFor(std::chrono::milliseconds timeout) {
  return step("expect nothing", [timeout](ScriptContext& c) {
    std::string got;
    return c.readLine(&got, timeout) ? "received \"" + got + "\" already" : std::string();
  });
}

ScriptedServer& ScriptedServer::waitFor(const std::string& name, std::function<bool()> condition) {
  return step(name, [this, condition = std::move(condition)](ScriptContext& c) -> std::string {
    const auto until = Clock::now() + stepTimeout_;
    while (!condition()) {
      if (Clock::now() > until || c.stopping()) return "the client never got there";
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return {};
  });
}

ScriptedServer& ScriptedServer::close() {
  return step("close", [](ScriptContext& c) {
    ::shutdown(c.control_, SHUT_RDWR);
    closeSocket(c.control_);
    return std::string();
  });
}

ScriptedServer& ScriptedServer::reset() {
  return step("reset", [](ScriptContext& c) {
    const linger abrupt{1, 0};
    ::setsockopt(c.control_, SOL_SOCKET, SO_LINGER, &abrupt, sizeof abrupt);
    c.tls_.reset();
    closeSocket(c.control_);
    return std::string();
  });
}

ScriptedServer& ScriptedServer::expectClose() {
  return step("expect close", [this](ScriptContext& c) {
    std::string got;
    if (c.readLine(&got, stepTimeout_)) return "received \"" + got + "\"";
    char byte;
    const bool closed = ::recv(c.control_, &byte, 1, MSG_DONTWAIT) == 0;
    return closed ? std::string() : std::string("the client did not close");
  });
}

ScriptedServer& ScriptedServer::acceptNext() {
  return step("accept", [this](ScriptContext&) {
    return acceptControl() ? std::string() : std::string("no connection arrived");
  });
}

ScriptedServer& ScriptedServer::startTls() {
  return step("start TLS", [this](ScriptContext& c) -> std::string {
    if (!tls_) return "no certificate (secureWith)";
    if (!c.buffered_.empty()) return "the client sent bytes in the clear before the handshake";
    c.tls_ = std::make_unique<ScriptTlsConnection>(*tls_, c.control_);
    return c.tls_->accept();
  });
}

ScriptedServer& ScriptedServer::refusedTls() {
  return step("refused TLS", [this](ScriptContext& c) -> std::string {
    if (!tls_) return "no certificate (secureWith)";
    ScriptTlsConnection attempt(*tls_, c.control_);
    return attempt.accept().empty() ? "the handshake succeeded" : "";
  });
}

ScriptedServer& ScriptedServer::endTls() {
  return step("end TLS", [](ScriptContext& c) -> std::string {
    if (!c.tls_) return "the control connection is in the clear";
    c.tls_->closeNotify();
    const bool answered = c.tls_->awaitCloseNotify();
    c.tls_.reset();
    return answered ? "" : "the client sent no close_notify";
  });
}

ScriptedServer& ScriptedServer::step(const std::string& name, Step step) {
  steps_.push_back(NamedStep{name, std::move(step)});
  return *this;
}

void ScriptedServer::start() {
  thread_ = std::thread([this] { run(); });
}

bool ScriptedServer::connectionPending() const {
  pollfd listening{listener_, POLLIN, 0};
  return ::poll(&listening, 1, 0) == 1;
}

bool ScriptedServer::acceptControl() {
  if (!waitReadable(listener_, Clock::now() + stepTimeout_, context_.stopping_)) return false;
  context_.tls_.reset();
  closeSocket(context_.control_);
  context_.buffered_.clear();
  context_.control_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  if (context_.control_ < 0) return false;
  // Blocking TLS calls on the connection give up instead of hanging a broken test.
  timeval limit{5, 0};
  ::setsockopt(context_.control_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(context_.control_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  return true;
}

void ScriptedServer::run() {
  if (!acceptControl()) {
    fail("step 0 (accept): no connection arrived");
    done_ = true;
    return;
  }
  for (size_t i = 0; i < steps_.size(); ++i) {
    const std::string failure = steps_[i].run(context_);
    if (!failure.empty()) {
      fail("step " + std::to_string(i + 1) + " (" + steps_[i].name + "): " + failure);
      context_.tls_.reset();
      closeSocket(context_.control_);
      done_ = true;
      return;
    }
  }
  finished_ = true;
  done_ = true;
  // Hold the connection until the client closes it (then close it too) or the server goes
  // away.
  std::string line;
  while (context_.control_ >= 0 && !context_.stopping()) {
    if (context_.readLine(&line, std::chrono::milliseconds(100))) continue;
    char byte;
    if (::recv(context_.control_, &byte, 1, MSG_DONTWAIT | MSG_PEEK) == 0) {
      context_.tls_.reset();
      closeSocket(context_.control_);
    }
  }
}

void ScriptedServer::verify() {
  verified_ = true;
  const auto deadline = Clock::now() + stepTimeout_ * 2;
  while (!done_.load() && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::lock_guard<std::mutex> lock(mutex_);
  for (const std::string& failure : failures_)
    ADD_FAILURE() << "scripted server: " << failure;
  failures_.clear();
  if (!done_.load()) ADD_FAILURE() << "scripted server: the script did not end in time";
}

std::vector<std::string> ScriptedServer::received() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

void ScriptedServer::fail(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  failures_.push_back(text);
}

void ScriptedServer::record(const std::string& line) {
  std::lock_guard<std::mutex> lock(mutex_);
  received_.push_back(line);
}

} // namespace kivo::test
