// TlsChannel: a Channel that runs the client side of TLS over another channel (the socket's).
// The handshake stops where the application has a say: when the server certificate is to be
// judged and when the server asks for a client certificate.
#pragma once

#include "transport/Channel.h"
#include "transport/TlsSession.h"
#include "transport/TlsVerify.h"

#include <kivoftp/Certificate.h>

#include <openssl/ssl.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kivo::transport {

class TlsContext;

class TlsChannel final : public Channel {
public:
  struct Settings {
    std::string name;     ///< checked against the server certificate; SNI when a DNS name
    int32_t security = 0; ///< SecurityConstants ignore bits
    std::shared_ptr<TlsSession> resume; ///< offered for resumption (may be null)
    bool twoWayShutdown = false;        ///< the TCP side stays open until the peer's close_notify
  };

  /// Where the handshake stands after handshake().
  struct Step {
    enum Kind { Done, Pending, Judge, AskCertificate, Failed };
    explicit Step(Kind stepKind) : kind(stepKind) {}
    Step(int32_t failure, std::string description)
        : kind(Failed), error(failure), text(std::move(description)) {}
    Kind kind;
    int32_t error = 0; ///< ErrorConstants code (Failed)
    std::string text;  ///< what failed (Failed)
  };

  /// TLS over inner; nullptr with the reason in *error when OpenSSL cannot set it up.
  static std::unique_ptr<TlsChannel> create(std::unique_ptr<Channel> inner,
                                            const TlsContext& context, Settings settings,
                                            std::string* error);
  ~TlsChannel() override;
  TlsChannel(const TlsChannel&) = delete;
  TlsChannel& operator=(const TlsChannel&) = delete;

  /// Advances the handshake as far as the peer's bytes allow. After Judge call judge(), after
  /// AskCertificate call offer(); then call handshake() again.
  Step handshake();
  /// The checks on the server certificate (valid once Judge was returned).
  const TlsVerdict& verdict() const { return verdict_; }
  /// The connection's own verdict: the checks after the ignore bits.
  bool ownVerdict() const { return passes(verdict_, settings_.security); }
  const std::shared_ptr<Certificate>& remoteCertificate() const { return remote_; }
  /// The answer to Judge: whether the server certificate is accepted.
  void judge(bool valid);
  /// The answer to AskCertificate: the client certificate to give (none when null).
  void offer(const std::shared_ptr<Certificate>& certificate) { offered_ = certificate; }
  /// Receives every resumable session the server issues, newest last.
  void setSessionSink(std::function<void(std::shared_ptr<TlsSession>)> sink) {
    sessionSink_ = std::move(sink);
  }
  /// Whether the handshake resumed the offered session.
  bool resumed() const { return SSL_session_reused(ssl_) == 1; }
  /// The negotiated protocol version ("TLSv1.3").
  std::string version() const { return SSL_get_version(ssl_); }

  /// Reads decrypted bytes until capacity is filled or nothing more has arrived.
  IoResult read(uint8_t* buffer, size_t capacity) override;
  /// Encrypts and writes; urgent has no meaning under TLS and is ignored.
  IoResult write(const uint8_t* data, size_t size, bool urgent) override;
  /// Sends close_notify, then (unless twoWayShutdown) ends the TCP sending direction.
  bool shutdownSend() override;
  /// Ends TLS while the connection goes on in the clear (after "CCC"): sends close_notify and
  /// reads on until the peer's close_notify; protected bytes that arrive first are appended
  /// to *early. Done once both have passed; then releaseInner() gives the socket back.
  Step endTls(std::vector<uint8_t>* early);
  /// The TCP stream under TLS has ended without a failure (a close, with or without the
  /// peer's close_notify): not a reset.
  bool streamEnded() const { return innerEnded_ && innerError_ == 0; }
  /// The channel under TLS, for the clear conversation after endTls(); this channel is spent.
  std::unique_ptr<Channel> releaseInner() { return std::move(inner_); }

  // OpenSSL callbacks, installed by TlsContext; each finds its channel through the SSL object.
  static int onChainError(int ok, X509_STORE_CTX* store);
  static int onVerify(X509_STORE_CTX* store, void* unused);
  static int onCertificateRequest(SSL* ssl, X509** x509, EVP_PKEY** key);
  static int onNewSession(SSL* ssl, SSL_SESSION* session);

private:
  enum class Judgement { None, Asked, Accepted, Rejected };
  struct Bio;

  TlsChannel(std::unique_ptr<Channel> inner, Settings settings);
  Step failedHandshake(int sslError);
  std::string rejection() const;
  IoResult closedByPeer();
  IoResult failedIo(int sslError);
  void judgeResumedSession();

  std::unique_ptr<Channel> inner_;
  Settings settings_;
  SSL* ssl_ = nullptr;
  Judgement judgement_ = Judgement::None;
  bool complete_ = false;
  TlsVerdict verdict_;
  std::shared_ptr<Certificate> remote_;
  bool certificateAsked_ = false;
  std::shared_ptr<Certificate> offered_;
  std::function<void(std::shared_ptr<TlsSession>)> sessionSink_;
  bool closeNotifySent_ = false;
  bool innerEnded_ = false;
  int32_t innerError_ = 0;
  IoResult pendingFailure_;
  bool failurePending_ = false;
};

} // namespace kivo::transport
