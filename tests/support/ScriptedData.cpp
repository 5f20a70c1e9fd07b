#include "support/ScriptedData.h"

#include "support/LoopbackSockets.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace kivo::test {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kTimeout = std::chrono::milliseconds(5000);

bool waitFor(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, events, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left));
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
  }
}

// Reads until the peer closes (keeping the bytes when into is given); false when it does not
// close in time.
bool readUntilClosed(int fd, std::string* into) {
  const auto deadline = Clock::now() + kTimeout;
  char chunk[65536];
  for (;;) {
    if (!waitFor(fd, POLLIN, deadline)) return false;
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return true;
    if (into != nullptr) into->append(chunk, static_cast<size_t>(n));
  }
}

// The host and port of a PORT argument ("h1,h2,h3,h4,p1,p2") or an EPRT one ("|1|a.b.c.d|p|",
// "|2|ipv6|p|"); false for anything else.
bool dataAddress(const std::string& argument, std::string* host, int* port) {
  unsigned h[4], p[2];
  if (std::sscanf(argument.c_str(), "%u,%u,%u,%u,%u,%u", &h[0], &h[1], &h[2], &h[3], &p[0],
                  &p[1]) == 6) {
    *host = std::to_string(h[0]) + "." + std::to_string(h[1]) + "." + std::to_string(h[2]) + "." +
            std::to_string(h[3]);
    *port = static_cast<int>(p[0] * 256 + p[1]);
    return true;
  }
  if (argument.size() < 7 || argument[0] != '|' || argument.back() != '|') return false;
  const size_t family = argument.find('|', 1);
  const size_t address = family == std::string::npos ? family : argument.find('|', family + 1);
  if (address == std::string::npos || address + 1 >= argument.size() - 1) return false;
  *host = argument.substr(family + 1, address - family - 1);
  *port = std::atoi(argument.substr(address + 1).c_str());
  return true;
}

} // namespace

struct ScriptedData::Shared {
  int listener = -1;
  int port = 0;
  int connection = -1;
  std::shared_ptr<ScriptTls> tlsContext;
  std::unique_ptr<ScriptTlsConnection> tls;
  mutable std::mutex mutex;
  std::string received;
  std::string portArgument;
  std::string acceptedLocal;
  bool resumed = false;
  bool closeNotify = false;
  std::string clientSubject;

  void closeConnection() {
    tls.reset();
    if (connection >= 0) ::close(connection);
    connection = -1;
  }
  // Accepts the next passive connection; "" or what failed.
  std::string acceptPassive() {
    if (!waitFor(listener, POLLIN, Clock::now() + kTimeout)) return "no data connection arrived";
    closeConnection();
    connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) return "accept failed";
    const std::string local = localAddressOf(connection);
    std::lock_guard<std::mutex> lock(mutex);
    acceptedLocal = local;
    return {};
  }
  // With a TLS context, the server handshake on the new connection; "" when it succeeded.
  std::string secure() {
    if (!tlsContext) return {};
    timeval limit{5, 0};
    ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(connection, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    tls = std::make_unique<ScriptTlsConnection>(*tlsContext, connection);
    std::string failure = tls->accept();
    std::lock_guard<std::mutex> lock(mutex);
    resumed = failure.empty() && tls->resumed();
    clientSubject = failure.empty() ? tls->clientSubject() : std::string();
    return failure;
  }
  bool sendBytes(const std::string& bytes) {
    return tls ? tls->write(bytes) : ScriptContext::sendAll(connection, bytes);
  }
  // Reads until the client ends the connection (keeping the bytes when into is given); false
  // when it does not end in time.
  bool readToEnd(std::string* into) {
    if (!tls) return readUntilClosed(connection, into);
    char chunk[65536];
    long n = 0;
    while ((n = tls->read(chunk, sizeof chunk)) > 0)
      if (into != nullptr) into->append(chunk, static_cast<size_t>(n));
    std::lock_guard<std::mutex> lock(mutex);
    closeNotify = tls->closeNotifyReceived();
    return n == 0;
  }
  ~Shared() {
    closeConnection();
    if (listener >= 0) ::close(listener);
  }
  // Connects to the address of the PORT or EPRT argument, then secures the connection when
  // secure.
  std::string connectToPort(const std::string& source, bool secure = true) {
    std::string argument;
    {
      std::lock_guard<std::mutex> lock(mutex);
      argument = portArgument;
    }
    std::string host;
    int port = 0;
    if (!dataAddress(argument, &host, &port)) return "no PORT or EPRT argument to connect to";
    closeConnection();
    connection = connectTo(host, port, source);
    if (connection < 0) return "cannot connect to " + argument;
    return secure ? this->secure() : std::string();
  }
};

ScriptedData::ScriptedData(const std::string& bindAddress) : shared_(std::make_shared<Shared>()) {
  shared_->listener = listenOn(bindAddress, 0, &shared_->port);
}

ScriptedData::~ScriptedData() = default;

void ScriptedData::secureWith(std::shared_ptr<ScriptTls> tls) {
  shared_->tlsContext = std::move(tls);
}

std::string ScriptedData::passiveReply(const std::string& host) const {
  std::string numbers = host;
  for (char& c : numbers)
    if (c == '.') c = ',';
  return "227 Entering Passive Mode (" + numbers + "," + std::to_string(shared_->port / 256) + "," +
         std::to_string(shared_->port % 256) + ").";
}

std::string ScriptedData::extendedPassiveReply() const {
  return "229 Entering Extended Passive Mode (|||" + std::to_string(shared_->port) + "|)";
}

int ScriptedData::passivePort() const {
  return shared_->port;
}

ScriptedServer::Step ScriptedData::accept() {
  return [shared = shared_](ScriptContext&) -> std::string {
    if (std::string failure = shared->acceptPassive(); !failure.empty()) return failure;
    return shared->secure();
  };
}

ScriptedServer::Step ScriptedData::acceptRefusingTls() {
  return [shared = shared_](ScriptContext&) -> std::string {
    if (std::string failure = shared->acceptPassive(); !failure.empty()) return failure;
    if (!shared->tlsContext) return "no certificate (secureWith)";
    const bool refused = !shared->secure().empty();
    shared->closeConnection();
    return refused ? std::string() : std::string("the handshake succeeded");
  };
}

ScriptedServer::Step ScriptedData::expectPort() {
  return [shared = shared_](ScriptContext& c) -> std::string {
    std::string line;
    if (!c.readLine(&line, kTimeout)) return "no line arrived";
    if (line.rfind("PORT ", 0) != 0) return "received \"" + line + "\"";
    std::lock_guard<std::mutex> lock(shared->mutex);
    shared->portArgument = line.substr(5);
    return {};
  };
}

ScriptedServer::Step ScriptedData::expectExtendedPort() {
  return [shared = shared_](ScriptContext& c) -> std::string {
    std::string line;
    if (!c.readLine(&line, kTimeout)) return "no line arrived";
    if (line.rfind("EPRT ", 0) != 0) return "received \"" + line + "\"";
    std::lock_guard<std::mutex> lock(shared->mutex);
    shared->portArgument = line.substr(5);
    return {};
  };
}

ScriptedServer::Step ScriptedData::connect(const std::string& sourceAddress) {
  return [shared = shared_, sourceAddress](ScriptContext&) {
    return shared->connectToPort(sourceAddress);
  };
}

ScriptedServer::Step ScriptedData::connectOnly() {
  return [shared = shared_](ScriptContext&) { return shared->connectToPort("", false); };
}

ScriptedServer::Step ScriptedData::startTls() {
  return [shared = shared_](ScriptContext&) {
    return shared->tlsContext ? shared->secure() : std::string("no certificate (secureWith)");
  };
}

ScriptedServer::Step ScriptedData::expectNothingYet() {
  return [shared = shared_](ScriptContext&) {
    const bool arrived =
        waitFor(shared->connection, POLLIN, Clock::now() + std::chrono::milliseconds(100));
    return arrived ? std::string("the client sent bytes already") : std::string();
  };
}

ScriptedServer::Step ScriptedData::connectRefused(const std::string& sourceAddress) {
  return [shared = shared_, sourceAddress](ScriptContext&) -> std::string {
    if (std::string failure = shared->connectToPort(sourceAddress); !failure.empty())
      return failure;
    if (!waitFor(shared->connection, POLLIN, Clock::now() + kTimeout))
      return "the client kept the connection";
    char byte;
    const ssize_t n = ::recv(shared->connection, &byte, 1, 0);
    shared->closeConnection();
    return n <= 0 ? std::string() : std::string("the client sent data");
  };
}

ScriptedServer::Step ScriptedData::send(std::string bytes) {
  return [shared = shared_, bytes = std::move(bytes)](ScriptContext&) {
    return shared->sendBytes(bytes) ? std::string() : std::string("send failed");
  };
}

ScriptedServer::Step ScriptedData::sendUntilClosed(std::string bytes) {
  return [shared = shared_, bytes = std::move(bytes)](ScriptContext&) {
    shared->sendBytes(bytes);
    return std::string();
  };
}

ScriptedServer::Step ScriptedData::receiveAll() {
  return [shared = shared_](ScriptContext&) -> std::string {
    std::string bytes;
    if (!shared->readToEnd(&bytes)) return "the client did not close";
    shared->closeConnection();
    std::lock_guard<std::mutex> lock(shared->mutex);
    shared->received = std::move(bytes);
    return {};
  };
}

ScriptedServer::Step ScriptedData::receiveAllThenReset() {
  return [shared = shared_](ScriptContext&) -> std::string {
    std::string bytes;
    if (!shared->readToEnd(&bytes)) return "the client did not close";
    shared->tls.reset();
    linger reset{1, 0};
    ::setsockopt(shared->connection, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    shared->closeConnection();
    std::lock_guard<std::mutex> lock(shared->mutex);
    shared->received = std::move(bytes);
    return {};
  };
}

ScriptedServer::Step ScriptedData::receiveAllAndHold() {
  return [shared = shared_](ScriptContext&) -> std::string {
    std::string bytes;
    if (!shared->readToEnd(&bytes)) return "the client did not close";
    std::lock_guard<std::mutex> lock(shared->mutex);
    shared->received = std::move(bytes);
    return {};
  };
}

ScriptedServer::Step ScriptedData::endThenReceiveAll() {
  return [shared = shared_](ScriptContext&) -> std::string {
    if (shared->tls) shared->tls->closeNotify();
    ::shutdown(shared->connection, SHUT_WR);
    // The client may stop at once and reset what it had not sent.
    std::string bytes;
    shared->readToEnd(&bytes);
    shared->closeConnection();
    std::lock_guard<std::mutex> lock(shared->mutex);
    shared->received = std::move(bytes);
    return {};
  };
}

ScriptedServer::Step ScriptedData::close() {
  return [shared = shared_](ScriptContext&) {
    if (shared->tls) shared->tls->closeNotify();
    shared->closeConnection();
    return std::string();
  };
}

ScriptedServer::Step ScriptedData::finish() {
  return [shared = shared_](ScriptContext&) -> std::string {
    ::shutdown(shared->connection, SHUT_WR);
    if (!readUntilClosed(shared->connection, nullptr)) return "the client did not see the end";
    shared->closeConnection();
    return {};
  };
}

ScriptedServer::Step ScriptedData::awaitClientClose() {
  return [shared = shared_](ScriptContext&) -> std::string {
    if (!shared->readToEnd(nullptr)) return "the client did not close";
    shared->closeConnection();
    return {};
  };
}

ScriptedServer::Step ScriptedData::expectSynchThenAbort() {
  return [](ScriptContext& c) -> std::string {
    const auto deadline = Clock::now() + kTimeout;
    if (!waitFor(c.control(), POLLPRI, deadline)) return "no urgent data arrived";
    unsigned char urgent = 0;
    if (::recv(c.control(), &urgent, 1, MSG_OOB) != 1) return "the urgent byte cannot be read";
    if (urgent != 242) return "urgent byte " + std::to_string(urgent) + " instead of DM (242)";
    std::string line;
    if (!c.readLine(&line, kTimeout)) return "no ABOR line arrived";
    if (line != "\xFF\xF4\xFF"
                "ABOR")
      return "in-band bytes before ABOR are not IAC IP IAC";
    return c.lastLineEndedWithCrLf() ? std::string() : std::string("no CR LF after ABOR");
  };
}

std::string ScriptedData::received() const {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  return shared_->received;
}

bool ScriptedData::resumed() const {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  return shared_->resumed;
}

std::string ScriptedData::clientSubject() const {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  return shared_->clientSubject;
}

bool ScriptedData::closeNotifyReceived() const {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  return shared_->closeNotify;
}

std::string ScriptedData::portArgument() const {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  return shared_->portArgument;
}

std::string ScriptedData::acceptedLocalAddress() const {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  return shared_->acceptedLocal;
}

std::string patternBytes(size_t count, size_t seed) {
  std::string bytes(count, '\0');
  for (size_t i = 0; i < count; ++i)
    bytes[i] = static_cast<char>((i * 131 + seed * 7 + i / 251) & 0xFF);
  return bytes;
}

} // namespace kivo::test
