// TLS on a connection: Protocol puts, the client handshake (at connect, on an adopted socket, or
// at once on an open connection after "AUTH"), the Authenticate and Certificate events it
// raises, the sessions kept for resumption, and the return to the clear after "CCC".
#include "transport/SecureTcpImpl.h"

namespace kivo::transport {

namespace {

bool refusedProtocol(int32_t protocol) {
  return protocol == secureSSL2 || protocol == secureSSL3 || protocol == securePCT;
}

const char kRefusedProtocolText[] =
    "SSL 2, SSL 3 and PCT are not offered: they are broken. secureAuto and secureTLS negotiate "
    "TLS 1.2 or 1.3.";

} // namespace

Status SecureTcp::Impl::changeProtocol(int32_t value) {
  if (value < secureAuto || value > secureNone) return fail(mrInvalidParam1);
  bool secure = tlsChannel() != nullptr;
  if (phase != Phase::Open && phase != Phase::Securing) {
    protocol = value; // applies when the next connection opens
    return kOk;
  }
  if (secure || phase == Phase::Securing) {
    // No second handshake over TLS, and no way back to the clear while the connection lasts.
    if (value == secureNone) return fail(mrConnected);
    protocol = value;
    return kOk;
  }
  protocol = value;
  if (value == secureNone) return kOk;
  connectError = 0;
  if (refusedProtocol(value)) {
    connectFailed(mrNoSecurity, kRefusedProtocolText); // never go on in the clear instead
    return makeError(mrNoSecurity);
  }
  beginHandshake();
  if (timeout != 0 && settingUp()) return awaitSetUp();
  if (phase == Phase::Open || phase == Phase::Securing) return kOk;
  return makeError(static_cast<uint32_t>(connectError ? connectError : mrNotConnected));
}

Status SecureTcp::Impl::refuseBrokenProtocol() {
  if (!refusedProtocol(protocol)) return kOk;
  raiseError(mrNoSecurity, kRefusedProtocolText);
  return makeError(mrNoSecurity);
}

bool SecureTcp::Impl::secureIfAsked() {
  if (protocol == secureNone) return false;
  beginHandshake();
  return true;
}

void SecureTcp::Impl::beginHandshake() {
  if (unread() > 0) {
    // What the server sent in the clear before the handshake is neither TLS nor part of the
    // secured conversation: refuse instead of dropping it silently or reading it later.
    return connectFailed(mrProtocol, "The server sent " + std::to_string(unread()) +
                                         " bytes in the clear before the TLS handshake.");
  }
  std::string error;
  if (!tlsContext || tlsContext->caFile() != caFile) {
    tlsContext = TlsContext::create(caFile, &error);
    if (!tlsContext) return connectFailed(mrNoCertificate, error);
  }
  TlsChannel::Settings settings;
  settings.name = peerName();
  settings.security = security;
  settings.resume = std::dynamic_pointer_cast<TlsSession>(sessionState.object());
  settings.twoWayShutdown = useSslShutdown;
  auto tls = TlsChannel::create(std::move(channel), *tlsContext, std::move(settings), &error);
  if (!tls) return connectFailed(mrNoSecurity, error);
  newestSession.reset();
  tls->setSessionSink([this](std::shared_ptr<TlsSession> session) {
    if (session->resumable()) newestSession = std::move(session);
  });
  channel = std::move(tls);
  ++handshakes;
  phase = Phase::Securing;
  setState(tcpConnecting);
  driveHandshake();
}

void SecureTcp::Impl::driveHandshake() {
  // An event handler that runs the loop must not re-enter the handshake it interrupted; the
  // interrupted drive reads on until the socket is drained, so no readiness is lost.
  if (handshakeBusy) return;
  auto token = alive;
  const uint64_t handshake = handshakes;
  while (phase == Phase::Securing) {
    TlsChannel* tls = tlsChannel();
    TlsChannel::Step step = tls->handshake();
    switch (step.kind) {
    case TlsChannel::Step::Pending:
      return;
    case TlsChannel::Step::Done:
      return secured();
    case TlsChannel::Step::Failed:
      return connectFailed(step.error, step.text);
    case TlsChannel::Step::Judge: {
      bool valid = tls->ownVerdict();
      if (events != nullptr) {
        const TlsVerdict& verdict = tls->verdict();
        handshakeBusy = true;
        events->onAuthenticate(tls->remoteCertificate(), verdict.trustedRoot, verdict.validDate,
                               verdict.validSignature, valid);
        if (!*token) return;
        handshakeBusy = false;
        if (handshakes != handshake || phase != Phase::Securing) return;
      }
      tls->judge(valid);
      break;
    }
    case TlsChannel::Step::AskCertificate:
      if (events != nullptr) {
        handshakeBusy = true;
        events->onCertificate();
        if (!*token) return;
        handshakeBusy = false;
        if (handshakes != handshake || phase != Phase::Securing) return;
      }
      tls->offer(certificate);
      break;
    }
  }
}

void SecureTcp::Impl::secured() {
  phase = Phase::Open;
  setState(tcpConnected);
  // The handshake's last reads may have taken application data into the TLS buffers, where no
  // readiness of the socket announces it.
  kernelMayHaveData = true;
  if (output.size() > outputStart) flushOutput();
  if (phase != Phase::Open) return;
  if (sendBlocked && output.size() == outputStart) {
    sendBlocked = false;
    postSend();
  }
  postReceive();
}

Status SecureTcp::Impl::endTls() {
  if (phase != Phase::Open || tlsChannel() == nullptr) return fail(mrNotConnected);
  connectError = 0;
  phase = Phase::Unsecuring;
  setState(tcpConnecting);
  driveEndTls();
  if (timeout != 0 && settingUp()) return awaitSetUp();
  if (phase == Phase::Open || phase == Phase::Unsecuring) return kOk;
  return makeError(static_cast<uint32_t>(connectError ? connectError : mrNotConnected));
}

void SecureTcp::Impl::driveEndTls() {
  if (phase != Phase::Unsecuring) return;
  TlsChannel* tls = tlsChannel();
  std::vector<uint8_t> early;
  TlsChannel::Step step = tls->endTls(&early);
  input.insert(input.end(), early.begin(), early.end());
  if (step.kind == TlsChannel::Step::Pending) return;
  if (step.kind == TlsChannel::Step::Failed) {
    connectError = step.error;
    failAndDrop(step.error, step.text);
    return;
  }
  channel = tls->releaseInner();
  phase = Phase::Open;
  setState(tcpConnected);
  if (output.size() > outputStart) flushOutput();
  if (phase != Phase::Open) return;
  if (sendBlocked && output.size() == outputStart) {
    sendBlocked = false;
    postSend();
  }
  kernelMayHaveData = true;
  postReceive();
}

Status SecureTcp::Impl::awaitSetUp() {
  BlockingScope scope(*this);
  Wait outcome = waitUntil([this] { return !settingUp(); }, deadline());
  if (outcome == Wait::Gone) return makeError(mrAbort);
  if (outcome == Wait::TimedOut) {
    closeSocket(true);
    phase = Phase::Idle;
    setState(tcpClosed);
    return fail(mrTimeout);
  }
  return phase == Phase::Open
             ? kOk
             : makeError(static_cast<uint32_t>(connectError ? connectError : mrNotConnected));
}

Status SecureTcp::Impl::queueWhileSecuring(const uint8_t* data, size_t size, int32_t* count) {
  queueOutput(data, size, sendingSecret);
  trace.sent(data, size, sendingSecret);
  *count = static_cast<int32_t>(size);
  sendBlocked = true;
  return kOk;
}

Variant SecureTcp::Impl::resumableSession() const {
  if (!newestSession || !newestSession->resumable()) return Variant();
  return Variant(ObjectPtr(newestSession));
}

std::string SecureTcp::Impl::peerName() const {
  if (!sessionName.empty()) return sessionName;
  if (!connectHost.empty()) return connectHost;
  return remoteAddress;
}

} // namespace kivo::transport
