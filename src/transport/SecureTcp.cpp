// SecureTcp's public face: forwards the operations to the connection state and keeps the
// properties (buffer sizes, proxy settings, security settings, trace).
#include "transport/SecureTcpImpl.h"

namespace kivo::transport {

SecureTcp::SecureTcp(EventLoop& loop) : impl_(std::make_unique<Impl>(loop)) {}

SecureTcp::~SecureTcp() = default;

void SecureTcp::setEvents(SecureTcpEvents* events) {
  impl_->events = events;
}

Status SecureTcp::Connect(const std::string& host, int32_t port, const std::string& localAddress,
                          int32_t flags) {
  (void)flags;
  return impl_->connect(host, port, localAddress);
}

Status SecureTcp::Send(const uint8_t* data, size_t size, bool urgent, int32_t* count) {
  int32_t ignored = 0;
  return impl_->send(data, size, urgent, count ? count : &ignored, false);
}

Status SecureTcp::SendSecret(const uint8_t* data, size_t size, int32_t* count) {
  int32_t ignored = 0;
  return impl_->send(data, size, false, count ? count : &ignored, true);
}

Status SecureTcp::Receive(uint8_t* buffer, size_t capacity, int32_t* count) {
  int32_t ignored = 0;
  return impl_->receive(buffer, capacity, count ? count : &ignored);
}

Status SecureTcp::ReceiveLine(std::vector<uint8_t>* line, const std::string& terminator,
                              int32_t* count) {
  int32_t ignored = 0;
  if (line == nullptr) return impl_->fail(mrInvalidParam1);
  return impl_->receiveLine(line, terminator, count ? count : &ignored);
}

Status SecureTcp::Close() {
  return impl_->close();
}

Status SecureTcp::Abort() {
  return impl_->abort();
}

void SecureTcp::setCloseWait(uint32_t milliseconds) {
  impl_->closeWaitMs = milliseconds;
}

bool SecureTcp::ClosedCleanly() const {
  return impl_->closedCleanly;
}

std::chrono::steady_clock::time_point SecureTcp::LastReceived() const {
  return impl_->lastReceived;
}

int32_t SecureTcp::State() const {
  return impl_->state;
}

int32_t SecureTcp::Timeout() const {
  return impl_->timeout;
}

void SecureTcp::setTimeout(int32_t milliseconds) {
  impl_->timeout = milliseconds > 0 ? milliseconds : 0;
}

std::string SecureTcp::LocalAddress() const {
  return impl_->localAddress;
}

int32_t SecureTcp::LocalPort() const {
  return impl_->localPort;
}

std::string SecureTcp::RemoteAddress() const {
  return impl_->remoteAddress;
}

int32_t SecureTcp::RemotePort() const {
  return impl_->remotePort;
}

int32_t SecureTcp::ReceiveBufferSize() const {
  return impl_->receiveChunk;
}

Status SecureTcp::setReceiveBufferSize(int32_t bytes) {
  if (bytes <= 0) return impl_->fail(mrInvalidParam1);
  impl_->receiveChunk = bytes;
  return kOk;
}

int32_t SecureTcp::SendBufferSize() const {
  return impl_->sendChunk;
}

Status SecureTcp::setSendBufferSize(int32_t bytes) {
  if (bytes <= 0) return impl_->fail(mrInvalidParam1);
  impl_->sendChunk = bytes;
  return kOk;
}

void SecureTcp::setConnectAttemptDelay(uint32_t milliseconds) {
  impl_->attemptDelayMs = milliseconds;
}

void SecureTcp::setProxyType(int32_t type) {
  impl_->proxyType = type;
}

void SecureTcp::setProxyHost(const std::string& host) {
  impl_->proxyHost = host;
}

void SecureTcp::setProxyUsername(const std::string& user) {
  impl_->proxyUser = user;
}

void SecureTcp::setProxyPassword(std::string_view password) {
  impl_->proxyPassword.assign(password);
  impl_->trace.setSecret(password);
}

void SecureTcp::setProxyPort(int32_t port) {
  impl_->proxyPort = port;
}

int32_t SecureTcp::Protocol() const {
  return impl_->protocol;
}

Status SecureTcp::setProtocol(int32_t protocol) {
  return impl_->changeProtocol(protocol);
}

bool SecureTcp::Secured() const {
  return impl_->tlsChannel() != nullptr;
}

Status SecureTcp::EndTls() {
  return impl_->endTls();
}

int32_t SecureTcp::Security() const {
  return impl_->security;
}

Status SecureTcp::setSecurity(int32_t security) {
  impl_->security = security;
  return kOk;
}

std::shared_ptr<Certificate> SecureTcp::getCertificate() const {
  return impl_->certificate;
}

Status SecureTcp::setCertificate(const std::shared_ptr<Certificate>& certificate) {
  impl_->certificate = certificate;
  return kOk;
}

Status SecureTcp::ClearCertificate() {
  impl_->certificate.reset();
  return kOk;
}

void SecureTcp::setUseSslShutdown(bool use) {
  impl_->useSslShutdown = use;
}

void SecureTcp::setCaFile(const std::string& file) {
  impl_->caFile = file;
}

Variant SecureTcp::SessionState() const {
  return impl_->resumableSession();
}

void SecureTcp::setSessionState(const Variant& state) {
  impl_->sessionState = state;
}

std::string SecureTcp::SessionName() const {
  return impl_->peerName();
}

void SecureTcp::setSessionName(const std::string& name) {
  impl_->sessionName = name;
}

void SecureTcp::setSecureDataFlag(int32_t flag) {
  impl_->secureDataFlag = flag;
}

void SecureTcp::setActiveMode(bool active) {
  impl_->activeMode = active;
}

Status SecureTcp::setHandle(int socket) {
  return impl_->adopt(socket);
}

Status SecureTcp::Trace(const Variant& result, bool send, bool receive,
                        const std::string& sendPrompt, const std::string& receivePrompt) {
  TraceWriter::Options options;
  options.send = send;
  options.receive = receive;
  options.sendPrompt = sendPrompt;
  options.receivePrompt = receivePrompt;
  Status status = impl_->trace.configure(result, options);
  return failed(status) ? impl_->fail(static_cast<int32_t>(errorCode(status))) : kOk;
}

Status SecureTcp::RawTrace(const Variant& result, bool send, bool receive,
                           const std::string& sendPrompt, const std::string& receivePrompt,
                           bool displayIp, bool displayTime) {
  TraceWriter::Options options;
  options.send = send;
  options.receive = receive;
  options.sendPrompt = sendPrompt;
  options.receivePrompt = receivePrompt;
  options.raw = true;
  options.displayIp = displayIp;
  options.displayTime = displayTime;
  Status status = impl_->trace.configure(result, options);
  return failed(status) ? impl_->fail(static_cast<int32_t>(errorCode(status))) : kOk;
}

void SecureTcp::setTraceCallback(TraceCallback callback) {
  impl_->trace.setCallback(std::move(callback));
}

void SecureTcp::traceNote(std::string_view text) {
  impl_->trace.note(text);
}

void SecureTcp::traceReply(std::string_view reply) {
  impl_->trace.receivedReply(reply);
}

} // namespace kivo::transport
