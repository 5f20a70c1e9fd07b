// TLS over a channel with OpenSSL: a BIO that reads and writes through the inner channel, the
// handshake with its two pauses (judging the server, giving a client certificate), reads and
// writes of application data, and close_notify.
#include "transport/TlsChannel.h"

#include "transport/RemoteCertificate.h"
#include "transport/TlsContext.h"

#include <kivoftp/Constants.h>

#include <openssl/err.h>

namespace kivo::transport {

namespace {

TlsChannel* channelOf(SSL* ssl) {
  return ssl ? static_cast<TlsChannel*>(SSL_get_app_data(ssl)) : nullptr;
}

SSL* sslOf(X509_STORE_CTX* store) {
  return static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
}

// Reasons with which a server refuses a missing or unwanted client certificate.
bool refusesClientCertificate(int reason) {
  switch (reason) {
  case SSL_R_TLSV13_ALERT_CERTIFICATE_REQUIRED:
  case SSL_R_SSLV3_ALERT_HANDSHAKE_FAILURE:
  case SSL_R_SSLV3_ALERT_BAD_CERTIFICATE:
  case SSL_R_SSLV3_ALERT_CERTIFICATE_UNKNOWN:
  case SSL_R_SSLV3_ALERT_UNSUPPORTED_CERTIFICATE:
  case SSL_R_SSLV3_ALERT_CERTIFICATE_EXPIRED:
  case SSL_R_SSLV3_ALERT_CERTIFICATE_REVOKED:
  case SSL_R_TLSV1_ALERT_UNKNOWN_CA:
  case SSL_R_TLSV1_ALERT_ACCESS_DENIED:
    return true;
  default:
    return false;
  }
}

IoResult outcome(IoResult::Kind kind, size_t bytes = 0) {
  IoResult io;
  io.kind = kind;
  io.bytes = bytes;
  return io;
}

IoResult failure(int32_t code, std::string text) {
  IoResult io;
  io.kind = IoResult::Failed;
  io.error = code;
  io.text = std::move(text);
  return io;
}

int lastReason() {
  return ERR_GET_REASON(ERR_peek_last_error());
}

} // namespace

// The BIO between OpenSSL and the inner channel; the inner channel's failures are kept so that
// a failed TLS call can report them.
struct TlsChannel::Bio {
  static TlsChannel* of(BIO* bio) { return static_cast<TlsChannel*>(BIO_get_data(bio)); }

  static int read(BIO* bio, char* buffer, size_t size, size_t* got) {
    BIO_clear_retry_flags(bio);
    TlsChannel* self = of(bio);
    IoResult io = self->inner_->read(reinterpret_cast<uint8_t*>(buffer), size);
    switch (io.kind) {
    case IoResult::Done:
      *got = io.bytes;
      return 1;
    case IoResult::WouldBlock:
      BIO_set_retry_read(bio);
      return 0;
    case IoResult::EndOfStream:
      self->innerEnded_ = true;
      return 0;
    case IoResult::Failed:
      self->innerError_ = io.error;
      return 0;
    }
    return 0;
  }

  static int write(BIO* bio, const char* data, size_t size, size_t* written) {
    BIO_clear_retry_flags(bio);
    TlsChannel* self = of(bio);
    IoResult io = self->inner_->write(reinterpret_cast<const uint8_t*>(data), size, false);
    if (io.kind == IoResult::Done) {
      *written = io.bytes;
      return 1;
    }
    if (io.kind == IoResult::Failed) {
      self->innerError_ = io.error;
      return 0;
    }
    BIO_set_retry_write(bio);
    return 0;
  }

  static long control(BIO* bio, int command, long, void*) {
    if (command == BIO_CTRL_FLUSH) return 1;
    if (command == BIO_CTRL_EOF) return of(bio)->innerEnded_ ? 1 : 0;
    return 0;
  }

  static int create(BIO* bio) {
    BIO_set_init(bio, 1);
    return 1;
  }

  static BIO_METHOD* method() {
    static BIO_METHOD* made = [] {
      BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "kivo channel");
      BIO_meth_set_read_ex(m, read);
      BIO_meth_set_write_ex(m, write);
      BIO_meth_set_ctrl(m, control);
      BIO_meth_set_create(m, create);
      return m;
    }();
    return made;
  }
};

TlsChannel::TlsChannel(std::unique_ptr<Channel> inner, Settings settings)
    : inner_(std::move(inner)), settings_(std::move(settings)) {}

std::unique_ptr<TlsChannel> TlsChannel::create(std::unique_ptr<Channel> inner,
                                               const TlsContext& context, Settings settings,
                                               std::string* error) {
  std::unique_ptr<TlsChannel> channel(new TlsChannel(std::move(inner), std::move(settings)));
  channel->ssl_ = SSL_new(context.get());
  BIO* bio = BIO_new(Bio::method());
  if (channel->ssl_ == nullptr || bio == nullptr) {
    BIO_free(bio);
    *error = "The TLS connection cannot be set up: " + lastTlsError();
    return nullptr;
  }
  SSL* ssl = channel->ssl_;
  BIO_set_data(bio, channel.get());
  SSL_set_bio(ssl, bio, bio);
  SSL_set_app_data(ssl, channel.get());
  const std::string& name = channel->settings_.name;
  if (!name.empty() && !isIpLiteral(name)) SSL_set_tlsext_host_name(ssl, name.c_str());
  const auto& resume = channel->settings_.resume;
  if (resume && resume->resumable()) {
    // OpenSSL spends a TLS 1.3 session on one resumption; a copy keeps the original for every
    // later data connection.
    SSL_SESSION* copy = SSL_SESSION_dup(resume->get());
    if (copy != nullptr) SSL_set_session(ssl, copy);
    SSL_SESSION_free(copy);
  }
  return channel;
}

TlsChannel::~TlsChannel() {
  SSL_free(ssl_);
}

TlsChannel::Step TlsChannel::handshake() {
  if (complete_)
    return judgement_ == Judgement::Rejected ? Step{mrNoSecurity, rejection()} : Step{Step::Done};
  ERR_clear_error();
  int result = SSL_connect(ssl_);
  if (result == 1) {
    complete_ = true;
    if (judgement_ != Judgement::None) return Step{Step::Done};
    // A resumed session: the server sent no certificate, so the one the session holds is
    // judged now.
    if (!resumed() || SSL_get0_peer_certificate(ssl_) == nullptr)
      return Step{mrNoSecurity, "The server presented no certificate."};
    judgeResumedSession();
    return Step{Step::Judge};
  }
  int error = SSL_get_error(ssl_, result);
  switch (error) {
  case SSL_ERROR_WANT_READ:
  case SSL_ERROR_WANT_WRITE:
    return Step{Step::Pending};
  case SSL_ERROR_WANT_RETRY_VERIFY:
    return Step{Step::Judge};
  case SSL_ERROR_WANT_X509_LOOKUP:
    return Step{Step::AskCertificate};
  default:
    return failedHandshake(error);
  }
}

void TlsChannel::judgeResumedSession() {
  X509* leaf = SSL_get0_peer_certificate(ssl_);
  verdict_ = settings_.resume ? settings_.resume->verdict() : TlsVerdict{};
  verdict_.validDate = verdict_.validDate && withinDates(leaf);
  verdict_.nameMatches = certificateNames(leaf, settings_.name);
  remote_ = wrapCertificate(leaf);
  judgement_ = Judgement::Asked;
}

void TlsChannel::judge(bool valid) {
  if (judgement_ == Judgement::Asked)
    judgement_ = valid ? Judgement::Accepted : Judgement::Rejected;
}

std::string TlsChannel::rejection() const {
  if (ownVerdict()) return "The server certificate was rejected by the Authenticate handler.";
  return rejectionText(verdict_, settings_.security, settings_.name);
}

TlsChannel::Step TlsChannel::failedHandshake(int sslError) {
  if (judgement_ == Judgement::Rejected) return Step{mrNoSecurity, rejection()};
  int reason = lastReason();
  if (sslError == SSL_ERROR_SYSCALL || reason == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
    if (innerError_ != 0)
      return Step{innerError_, "The connection failed during the TLS handshake."};
    return Step{mrConnectionReset, "The server closed the connection during the TLS handshake."};
  }
  if (certificateAsked_ && refusesClientCertificate(reason)) {
    std::string what = offered_ ? "The server refused the client certificate: "
                                : "The server requires a client certificate: ";
    return Step{mrNoCertificate, what + lastTlsError()};
  }
  return Step{mrNoSecurity, "The TLS handshake failed: " + lastTlsError()};
}

IoResult TlsChannel::read(uint8_t* buffer, size_t capacity) {
  if (failurePending_) return pendingFailure_;
  size_t total = 0;
  while (total < capacity) {
    ERR_clear_error();
    size_t got = 0;
    int result = SSL_read_ex(ssl_, buffer + total, capacity - total, &got);
    if (result == 1) {
      total += got;
      continue;
    }
    int error = SSL_get_error(ssl_, result);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) break;
    IoResult end = error == SSL_ERROR_ZERO_RETURN ? closedByPeer() : failedIo(error);
    if (total == 0) return end;
    // Hand over what was read first; the end follows at the next read.
    pendingFailure_ = end;
    failurePending_ = true;
    break;
  }
  if (total == 0) return outcome(IoResult::WouldBlock);
  return outcome(IoResult::Done, total);
}

IoResult TlsChannel::closedByPeer() {
  // The peer's close_notify: answer it with ours unless ours went out already.
  if (!closeNotifySent_) SSL_shutdown(ssl_);
  closeNotifySent_ = true;
  return outcome(IoResult::EndOfStream);
}

IoResult TlsChannel::failedIo(int sslError) {
  if (sslError == SSL_ERROR_ZERO_RETURN)
    return failure(mrConnectionReset, "The server has ended the TLS connection.");
  int reason = lastReason();
  if (sslError == SSL_ERROR_SYSCALL || reason == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
    if (innerError_ != 0) return failure(innerError_, "");
    return failure(mrConnectionReset, "The connection ended without TLS close_notify: what "
                                      "arrived may be cut short.");
  }
  if (certificateAsked_ && refusesClientCertificate(reason))
    return failure(mrNoCertificate, (offered_ ? "The server refused the client certificate: "
                                              : "The server requires a client certificate: ") +
                                        lastTlsError());
  return failure(mrConnectionAborted, "The TLS connection failed: " + lastTlsError());
}

IoResult TlsChannel::write(const uint8_t* data, size_t size, bool) {
  if (size == 0) return outcome(IoResult::Done);
  ERR_clear_error();
  size_t written = 0;
  int result = SSL_write_ex(ssl_, data, size, &written);
  if (result == 1) return outcome(IoResult::Done, written);
  int error = SSL_get_error(ssl_, result);
  if (error == SSL_ERROR_WANT_WRITE || error == SSL_ERROR_WANT_READ)
    return outcome(IoResult::WouldBlock);
  return failedIo(error);
}

bool TlsChannel::shutdownSend() {
  if (complete_ && !closeNotifySent_) {
    ERR_clear_error();
    int result = SSL_shutdown(ssl_);
    // close_notify that did not fit is pushed out by the next call, before the TCP end.
    if (result < 0 && SSL_get_error(ssl_, result) == SSL_ERROR_WANT_WRITE) return false;
    closeNotifySent_ = true;
  }
  if (!settings_.twoWayShutdown) inner_->shutdownSend();
  return true;
}

TlsChannel::Step TlsChannel::endTls(std::vector<uint8_t>* early) {
  failurePending_ = false; // the peer's close_notify is expected here, not an end
  if (!closeNotifySent_) {
    ERR_clear_error();
    int result = SSL_shutdown(ssl_);
    if (result < 0) {
      int error = SSL_get_error(ssl_, result);
      if (error == SSL_ERROR_WANT_WRITE || error == SSL_ERROR_WANT_READ) return Step{Step::Pending};
      IoResult io = failedIo(error);
      return Step{io.error, io.text};
    }
    closeNotifySent_ = true;
  }
  uint8_t buffer[4096];
  while ((SSL_get_shutdown(ssl_) & SSL_RECEIVED_SHUTDOWN) == 0) {
    ERR_clear_error();
    size_t got = 0;
    int result = SSL_read_ex(ssl_, buffer, sizeof buffer, &got);
    if (result == 1) {
      early->insert(early->end(), buffer, buffer + got);
      continue;
    }
    int error = SSL_get_error(ssl_, result);
    if (error == SSL_ERROR_ZERO_RETURN) break;
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) return Step{Step::Pending};
    IoResult io = failedIo(error);
    return Step{io.error,
                io.text.empty() ? "The connection failed while TLS was being ended." : io.text};
  }
  return Step{Step::Done};
}

int TlsChannel::onChainError(int ok, X509_STORE_CTX* store) {
  TlsChannel* self = channelOf(sslOf(store));
  if (!ok && self != nullptr) recordVerifyError(&self->verdict_, X509_STORE_CTX_get_error(store));
  return 1; // go on: every check gets its own result
}

int TlsChannel::onVerify(X509_STORE_CTX* store, void*) {
  SSL* ssl = sslOf(store);
  TlsChannel* self = channelOf(ssl);
  if (self == nullptr) return 0;
  switch (self->judgement_) {
  case Judgement::None: {
    self->verdict_ = TlsVerdict{};
    // The faults arrive in onChainError; what the walk leaves in the error queue would read as
    // a failure of the handshake.
    ERR_set_mark();
    X509_verify_cert(store);
    ERR_pop_to_mark();
    X509* leaf = X509_STORE_CTX_get0_cert(store);
    self->verdict_.nameMatches = certificateNames(leaf, self->settings_.name);
    self->remote_ = wrapCertificate(leaf);
    self->judgement_ = Judgement::Asked;
    return SSL_set_retry_verify(ssl) ? 1 : 0;
  }
  case Judgement::Asked:
    return SSL_set_retry_verify(ssl) ? 1 : 0;
  case Judgement::Accepted:
    X509_STORE_CTX_set_error(store, X509_V_OK);
    return 1;
  case Judgement::Rejected:
    X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
    return 0;
  }
  return 0;
}

int TlsChannel::onCertificateRequest(SSL* ssl, X509** x509, EVP_PKEY** key) {
  TlsChannel* self = channelOf(ssl);
  if (self == nullptr) return 0;
  if (!self->certificateAsked_) {
    self->certificateAsked_ = true;
    return -1; // pause: the application hears of the request first
  }
  const auto& offered = self->offered_;
  if (!offered || offered->x509() == nullptr || offered->privateKey() == nullptr) return 0;
  X509* certificate = static_cast<X509*>(offered->x509());
  EVP_PKEY* privateKey = static_cast<EVP_PKEY*>(offered->privateKey());
  X509_up_ref(certificate);
  EVP_PKEY_up_ref(privateKey);
  *x509 = certificate;
  *key = privateKey;
  return 1;
}

int TlsChannel::onNewSession(SSL* ssl, SSL_SESSION* session) {
  TlsChannel* self = channelOf(ssl);
  if (self == nullptr || !self->sessionSink_) return 0;
  self->sessionSink_(std::make_shared<TlsSession>(session, self->verdict_));
  return 1; // the TlsSession holds the reference now
}

} // namespace kivo::transport
