// Starting a transfer: the command sequence, the passive endpoint, the active-mode listener
// and the settings the data connection takes from the control connection.
#include "common/CodePage.h"
#include "session/Session.h"
#include "transfer/DataPortRange.h"
#include "transfer/ExtendedDataPort.h"
#include "transfer/PassiveReply.h"
#include "transfer/Representation.h"
#include "transfer/TransferOperation.h"

#include "transport/SocketAddress.h"

#include <kivoftp/Constants.h>

#include <algorithm>
#include <chrono>

#include <sys/socket.h>
#include <unistd.h>

namespace kivo::transfer {

using session::Outcome;

TransferOperation::TransferOperation(session::Session& session, bool blocking,
                                     TransferRequest request)
    : Operation(session, blocking), data_(session), request_(std::move(request)) {}

TransferOperation::~TransferOperation() {
  if (abortTimer_ != 0) session_.loop().killTimer(abortTimer_);
  if (acceptTimer_ != 0) session_.loop().killTimer(acceptTimer_);
  if (rateTimer_ != 0) session_.loop().killTimer(rateTimer_);
}

namespace {

const char kClearDataRefused[] =
    "The server agreed to protected data connections (PROT P), but this data connection would "
    "run in the clear: the transfer is refused.";

} // namespace

void TransferOperation::start() {
  session::Session& s = session_;
  s.clearAbortRequest();
  s.setDataUser(this);
  if (failed(refuseClearData())) return;
  binaryType_ = s.options().type == ftpImage || s.options().type == ftpZip;
  if (request_.allocate) queue("ALLO", ftpAllocate, std::to_string(request_.transferSize));
  queuePrelude();
  if (request_.command == ftpRetrieve && !request_.sizeKnown)
    queue("SIZE", ftpSize, request_.argument);
  if (s.options().passive) {
    if (usesExtendedPassive())
      queue("EPSV", ftpExtendedPassive);
    else
      queue("PASV", ftpPassive);
  } else if (Status listening = prepareActiveMode(); failed(listening)) {
    return tearDown(Outcome::component(listening));
  }
  // A download restarts on the server into a local file, and into a Stream that continues a
  // partial copy.
  const bool continuesCopy =
      request_.usesLocalFile || std::dynamic_pointer_cast<ResumingStream>(request_.stream);
  restartSent_ =
      continuesCopy && request_.restartMarker > 0 && request_.kind != TransferKind::store;
  if (restartSent_) queue("REST", ftpRestart, std::to_string(request_.restartMarker));
  queue(request_.verb, request_.command, request_.argument);
  s.sendNext();
}

// TYPE, STRU and MODE, each only when the server is not believed to hold it already.
void TransferOperation::queuePrelude() {
  const session::Options& options = session_.options();
  const session::Representation& held = session_.representation();
  auto send = [&](const char* verb, int32_t code, const char* argument) {
    queue(verb, code, argument ? argument : "");
  };
  if (options.type != held.type) send("TYPE", ftpType, typeArgument(options.type));
  if (options.fileStructure != held.structure)
    send("STRU", ftpFileStructure, structureArgument(options.fileStructure));
  if (options.transferMode != held.mode)
    send("MODE", ftpTransferMode, modeArgument(options.transferMode));
}

// Listens on the next free port of the LocalDataPort range and queues PORT.
Status TransferOperation::prepareActiveMode() {
  session::Session& s = session_;
  const std::string localAddress = s.controlConnection().LocalAddress();
  const session::DataPorts& ports = s.dataPorts();
  s.noteActiveModeUsed();
  const DataPortRange range{ports.low, ports.high, ports.next};
  const int32_t first = ports.next;
  Status listening;
  do {
    const int32_t port = ports.next;
    listening = data_.listener().Listen(port, localAddress, 0);
    s.setNextDataPort(range.after(port));
  } while (failed(listening) && ports.next != first);
  if (failed(listening)) return listening;

  // Only the server the control connection talks to may connect to the listener.
  data_.listener().setAllowedPeer(s.controlConnection().RemoteAddress());
  data_.connection().setActiveMode(true);
  // PORT carries IPv4 only; an IPv6 listener is named with EPRT.
  const bool extended = transport::numericAddressFamily(localAddress) == AF_INET6;
  const int32_t port = data_.listener().LocalPort();
  const std::optional<std::string> argument = extended
                                                  ? buildExtendedPortArgument(localAddress, port)
                                                  : buildPortArgument(localAddress, port);
  if (!argument) {
    data_.listener().Close();
    return s.reportError(mrAddressNotAvailable);
  }
  if (extended)
    queue("EPRT", ftpExtendedPort, *argument);
  else
    queue("PORT", ftpPort, *argument);
  return kOk;
}

// EPSV whenever the server is reached over IPv6 (a 227 reply cannot name an IPv6 address),
// and over IPv4 when ExtendedPassive asks for it and the server has not refused it.
bool TransferOperation::usesExtendedPassive() const {
  const session::Session& s = session_;
  if (serverIsIpv6()) return true;
  return s.options().extendedPassive && !s.features().extendedPassiveRefused;
}

bool TransferOperation::serverIsIpv6() const {
  return transport::numericAddressFamily(transport::withoutBrackets(serverAddress())) == AF_INET6;
}

// The server's own address: the control connection's peer, or, through a SOCKS proxy (whose
// address the peer is), the host given to Login.
std::string TransferOperation::serverAddress() const {
  const session::Session& s = session_;
  const bool socks = s.proxy().type == ftpProxySocks4 || s.proxy().type == ftpProxySocks5;
  return socks ? s.login().host : s.controlConnection().RemoteAddress();
}

void TransferOperation::onPassiveReply(const session::Reply& reply) {
  PassiveEndpoint endpoint;
  const std::string replyBytes =
      toCodePage(reply.text, kTextReplacement, session_.pipeline().names());
  if (failed(parsePassiveReply(replyBytes, &endpoint))) {
    session_.pipeline().dropQueued(this);
    return tearDown(Outcome::error(mrProtocol, reply.text));
  }
  const session::Options& options = session_.options();
  passiveHost_ =
      choosePassiveHost(endpoint.host, serverAddress(), options.useControlAddressForPassive,
                        options.usePassiveReplyAddress);
  passivePort_ = endpoint.port;
  connectBeforeVerb();
}

// A 229 reply names only the port: the data connection goes to the server's own address (or
// through the proxy, as for PASV).
void TransferOperation::onExtendedPassiveReply(const session::Reply& reply) {
  int32_t port = 0;
  if (failed(parseExtendedPassiveReply(reply.text, &port))) {
    session_.pipeline().dropQueued(this);
    return tearDown(Outcome::error(mrProtocol, reply.text));
  }
  passiveHost_ = serverAddress();
  passivePort_ = port;
  connectBeforeVerb();
}

// EPSV refused as unknown (500, 501, 502, 504, 522) over IPv4: the session falls back to PASV
// for this transfer and the ones after it. Over IPv6 there is nothing to fall back to.
bool TransferOperation::fallBackToPassive(const session::Reply& reply) {
  const int32_t code = reply.code;
  const bool unknown = code == 500 || code == 501 || code == 502 || code == 504 || code == 522;
  if (!unknown || serverIsIpv6()) return false;
  session_.noteExtendedPassiveRefused();
  session_.pipeline().queueFirst("PASV", ftpPassive, {}, this);
  release();
  return true;
}

// The data connection is made as soon as the server has named it, and the commands still
// queued (REST, the verb) go out once it is up, as other clients do: some servers read no
// further command until the connection exists. A protected connection is made once the verb
// has gone out instead: its handshake needs the server to have taken the connection, which
// many servers do only for the verb.
void TransferOperation::connectBeforeVerb() {
  if (data_.connection().Protocol() != secureNone) return connectOnceVerbSent();
  commandsHeld_ = true;
  if (Status connected = connectPassive(); failed(connected)) {
    commandsHeld_ = false;
    return tearDown(Outcome::component(connected));
  }
  if (data_.connection().State() == tcpConnected) onDataState();
}

// The data connection made before the verb is up (the commands held back go out now) or
// closed before it could be used (the transfer fails without them).
void TransferOperation::sendHeldCommands(bool connected) {
  commandsHeld_ = false;
  if (connected) return release();
  session_.pipeline().dropQueued(this);
  if (dataError_ != 0) return tearDown(Outcome::relayed(dataError_, dataErrorText_));
  tearDown(Outcome::error(mrConnectionAborted,
                          "The server closed the data connection before the transfer began"));
}

// The next queued command goes out; once that was the verb, the passive connection is made.
// With REST still to go, the connection waits for its 350.
void TransferOperation::connectOnceVerbSent() {
  release();
  if (ended()) return;
  if (!session_.pipeline().queues(this)) {
    if (Status connected = connectPassive(); failed(connected))
      tearDown(Outcome::component(connected));
  }
}

Status TransferOperation::refuseClearData(bool connected) {
  const transport::SecureTcp& data = data_.connection();
  if (!session_.features().dataProtected) return kOk;
  // Before the connection is made its Protocol says whether it will run TLS; once it is up,
  // whether it does.
  const bool clear = connected ? !data.Secured() : data.Protocol() == secureNone;
  if (!clear) return kOk;
  session_.pipeline().dropQueued(this);
  tearDown(Outcome::error(mrNoSecurity, kClearDataRefused));
  return makeError(mrNoSecurity);
}

Status TransferOperation::connectPassive() {
  session::Session& s = session_;
  transport::SecureTcp& data = data_.connection();
  if (Status clear = refuseClearData(); failed(clear)) return clear;
  data.setProxyType(s.proxy().type);
  data.setProxyHost(s.proxy().host);
  data.setProxyPort(s.proxy().port);
  data.setProxyUsername(s.proxy().username);
  data.setProxyPassword(s.proxy().password.view());
  copySecuritySettings();
  const std::string localAddress = s.controlConnection().LocalAddress();
  const int32_t authentication = s.options().authentication;
  if (authentication == atSecureData || authentication == atImplicitNormal ||
      authentication == atExplicitNormal)
    data.setSecureDataFlag(1);
  const Status connected = data.Connect(passiveHost_, passivePort_, localAddress, 0);
  if (failed(connected))
    s.pipeline().dropQueued(this);
  else
    enter(Stage::Open);
  return connected;
}

void TransferOperation::copySecuritySettings() {
  session::Session& s = session_;
  transport::SecureTcp& control = s.controlConnection();
  const std::shared_ptr<Certificate> certificate = control.getCertificate();
  if (s.serverKind() == 1 && certificate) {
    data_.connection().setSessionState(Variant());
    return;
  }
  data_.connection().setSessionState(control.SessionState());
  data_.connection().setSessionName(control.SessionName());
}

// A protected connection is taken once the server's 150 has come: its TLS handshake starts
// at once, and some servers (pyftpdlib) drop a data connection that brings bytes before the
// transfer command.
void TransferOperation::onConnectionPending() {
  if (ended() || stage_ != Stage::Setup) return;
  if (!verbAccepted_ && data_.connection().Protocol() != secureNone) return;
  adoptAccepted();
}

// Active mode: the server's connection becomes the data connection.
void TransferOperation::adoptAccepted() {
  int socket = -1;
  data_.listener().Accept(&socket);
  if (socket < 0) return;
  data_.listener().Close();
  if (failed(refuseClearData())) {
    ::close(socket);
    return;
  }
  copySecuritySettings();
  transport::SecureTcp& data = data_.connection();
  data.setProxyType(ftpProxyNone);
  if (Status attached = data.setHandle(socket); failed(attached))
    return tearDown(Outcome::component(attached));
  enter(Stage::Open);
  acceptedAt_ = Clock::now();
  if (data.State() == tcpConnecting) watchAcceptedHandshake(acceptReadyMs);
  onDataState();
}

// A secure negotiation may still run on the accepted connection; one that falls silent for
// acceptReadyMs (a handshake that trickles in but keeps moving does not) closes the
// connection, and the transfer ends with what the server replies.
void TransferOperation::watchAcceptedHandshake(uint32_t afterMs) {
  acceptTimer_ = session_.loop().startTimer(afterMs, [this](uint32_t id) {
    session_.loop().killTimer(id);
    acceptTimer_ = 0;
    transport::SecureTcp& data = data_.connection();
    if (data.State() != tcpConnecting) return;
    const auto last = std::max(acceptedAt_, data.LastReceived());
    const auto silent =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - last).count();
    if (silent >= acceptReadyMs) return static_cast<void>(data.Close());
    watchAcceptedHandshake(static_cast<uint32_t>(acceptReadyMs - silent));
  });
}

} // namespace kivo::transfer
