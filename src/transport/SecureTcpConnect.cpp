// Connection set-up: resolve (off the loop, both families), connect to the first address that
// answers, negotiate SOCKS when configured, and adopt sockets accepted elsewhere.
#include "transport/SecureTcpImpl.h"

#include "transport/ConnectSeam.h"
#include "transport/PlainChannel.h"
#include "transport/SocketErrors.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace kivo::transport {

namespace {

void describe(const SocketAddress& address, std::string* text, int32_t* port) {
  *text = address.text();
  if (!text->empty()) *port = address.port();
}

} // namespace

Status SecureTcp::Impl::connect(const std::string& givenHost, int32_t port,
                                const std::string& localAddressText) {
  const std::string host = withoutBrackets(givenHost);
  if (phase == Phase::Lingering) {
    closeSocket(false); // the old connection's wait for the peer's close is cut short
    phase = Phase::Idle;
  }
  if (phase != Phase::Idle) return fail(mrConnected);
  if (host.empty()) return fail(mrInvalidParam1);
  if (port < 1 || port > 65535) return fail(mrInvalidParam2);
  localBind.reset();
  if (!localAddressText.empty()) {
    SocketAddress local;
    if (!parseNumericAddress(localAddressText, 0, &local)) return fail(mrInvalidParam3);
    localBind = local;
  }
  if (Status refused = refuseBrokenProtocol(); refused != kOk) return refused;
  if (int socket = overriddenConnect(host, port); socket >= 0) {
    setState(tcpConnecting);
    return adopt(socket, host);
  }
  connectHost = host;

  bool viaSocks = proxyType == ftpProxySocks4 || proxyType == ftpProxySocks5;
  if (viaSocks && (proxyHost.empty() || proxyPort < 1 || proxyPort > 65535))
    return fail(mrInvalidParam1);
  std::string endpoint = viaSocks ? proxyHost : host;
  uint16_t endpointPort = static_cast<uint16_t>(viaSocks ? proxyPort : port);
  negotiation.reset();
  if (viaSocks) {
    auto version = proxyType == ftpProxySocks4 ? SocksHandshake::Version::Socks4
                                               : SocksHandshake::Version::Socks5;
    negotiation = std::make_unique<SocksHandshake>(version, host, static_cast<uint16_t>(port),
                                                   proxyUser, proxyPassword.view());
  }

  input.clear();
  inputStart = 0;
  clearOutput();
  peerClosed = false;
  sendBlocked = false;
  kernelMayHaveData = false;
  hangupSeen = false;
  connectError = 0;
  phase = Phase::Resolving;
  setState(tcpConnecting);
  resolving = ResolveRequest::start(loop, endpoint, endpointPort,
                                    [this](const Resolution& result) { onResolved(result); });
  if (timeout == 0) return kOk;
  return awaitSetUp();
}

void SecureTcp::Impl::onResolved(const Resolution& resolution) {
  resolving.reset();
  if (phase != Phase::Resolving) return;
  if (resolution.error != 0) return connectFailed(resolution.error);
  phase = Phase::Connecting;
  if (resolution.addresses.size() > 1) {
    attempts = std::make_unique<ConnectAttempts>(
        loop, resolution.addresses, localBind, attemptDelayMs,
        [this](int socket, int32_t error) { onAttemptsDone(socket, error); });
    return attempts->start();
  }
  // One address (a data connection's, a numeric host): connected on this object's own watch.
  const SocketAddress& address = resolution.addresses.front();
  if (localBind && localBind->family() != address.family())
    return connectFailed(mrAddressNotAvailable);
  int socket = -1;
  bool connected = false;
  if (const int32_t error = startConnecting(address, localBind, &socket, &connected); error != 0)
    return connectFailed(error);
  if (!attachSocket(socket)) return connectFailed(mrError);
  if (connected) finishConnect();
}

// The first address to answer gives the connection its socket.
void SecureTcp::Impl::onAttemptsDone(int socket, int32_t error) {
  if (phase != Phase::Connecting) {
    if (socket >= 0) ::close(socket);
    return;
  }
  if (socket < 0) return connectFailed(error);
  if (!attachSocket(socket)) return connectFailed(mrError);
  socketConnected();
}

bool SecureTcp::Impl::attachSocket(int socket) {
  fd = socket;
  watchId = loop.watch(fd, EventLoop::Readable | EventLoop::Writable | EventLoop::EdgeTriggered,
                       [this](uint32_t readiness) { onReadiness(readiness); });
  if (watchId == 0) {
    ::close(fd);
    fd = -1;
    return false;
  }
  channel = wrapChannel(std::make_unique<PlainChannel>(fd, &lastReceived));
  return true;
}

void SecureTcp::Impl::finishConnect() {
  int error = 0;
  socklen_t length = sizeof error;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
  if (error != 0) return connectFailed(errorFromErrno(error));
  socketConnected();
}

void SecureTcp::Impl::socketConnected() {
  if (SocketAddress::peerOf(fd).length == 0) return connectFailed(errorFromErrno(errno));
  if (!negotiation) return opened();
  phase = Phase::Negotiating;
  onNegotiationStep(negotiation->start());
}

void SecureTcp::Impl::onNegotiationStep(SocksHandshake::Step step) {
  while (phase == Phase::Negotiating) {
    consumeInput(step.consumed);
    switch (step.kind) {
    case SocksHandshake::Step::Failed:
      return connectFailed(step.error);
    case SocksHandshake::Step::Done:
      negotiation.reset();
      return opened();
    case SocksHandshake::Step::Send:
      queueOutput(step.bytes.data(), step.bytes.size(), step.secret);
      if (step.secret) wipeMemory(step.bytes.data(), step.bytes.size());
      if (!flushOutput()) return;
      break;
    case SocksHandshake::Step::NeedMore:
      return;
    }
    if (unread() == 0) return;
    step = negotiation->feed(input.data() + inputStart, unread());
  }
}

void SecureTcp::Impl::driveNegotiation() {
  if (!flushOutput()) return;
  IoResult io;
  do {
    io = fillInput();
  } while (io.kind == IoResult::Done);
  // A proxy may answer and close in one go: act on the answer before on the close.
  if (unread() > 0) onNegotiationStep(negotiation->feed(input.data() + inputStart, unread()));
  if (io.kind == IoResult::EndOfStream && phase == Phase::Open) return peerClosedNow();
  if (phase != Phase::Negotiating) return;
  if (io.kind == IoResult::EndOfStream) return connectFailed(mrConnectionReset);
  if (io.kind == IoResult::Failed) return connectFailed(io.error);
}

void SecureTcp::Impl::opened() {
  phase = Phase::Open;
  localAddress.clear();
  remoteAddress.clear();
  localPort = remotePort = 0;
  describe(SocketAddress::localOf(fd), &localAddress, &localPort);
  describe(SocketAddress::peerOf(fd), &remoteAddress, &remotePort);
  trace.setPeer(remoteAddress);
  if (secureIfAsked()) return;
  setState(tcpConnected);
  postReceive(); // bytes a proxy passed on with its answer are already buffered
}

void SecureTcp::Impl::connectFailed(int32_t code, const std::string& description) {
  closeSocket(false);
  negotiation.reset();
  input.clear();
  inputStart = 0;
  clearOutput();
  phase = Phase::Idle;
  connectError = code;
  raiseError(code, description);
  setState(tcpClosed);
}

Status SecureTcp::Impl::adopt(int socket, const std::string& host) {
  if (phase == Phase::Lingering) {
    closeSocket(false); // the old connection's wait for the peer's close is cut short
    phase = Phase::Idle;
  }
  if (phase != Phase::Idle) return fail(mrConnected);
  if (socket < 0) return fail(mrInvalidParam1);
  if (Status refused = refuseBrokenProtocol(); refused != kOk) {
    ::close(socket);
    return refused;
  }
  int flags = fcntl(socket, F_GETFL);
  if (flags < 0 || fcntl(socket, F_SETFL, flags | O_NONBLOCK) != 0) return fail(mrInvalidParam1);
  input.clear();
  inputStart = 0;
  clearOutput();
  peerClosed = false;
  sendBlocked = false;
  connectError = 0;
  connectHost = host;
  if (!attachSocket(socket)) return fail(mrError);
  opened();
  if (timeout != 0 && settingUp()) return awaitSetUp();
  if (phase == Phase::Open || phase == Phase::Securing) return kOk;
  return makeError(static_cast<uint32_t>(connectError));
}

} // namespace kivo::transport
