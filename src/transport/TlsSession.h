// TlsSession: a resumable TLS session, as SessionState carries it from the control connection
// to a data connection, with the results of the certificate checks made when it was set up.
#pragma once

#include "transport/TlsVerify.h"

#include <kivoftp/Variant.h>

#include <openssl/ssl.h>

namespace kivo::transport {

class TlsSession final : public Object {
public:
  /// Takes over one reference to session.
  TlsSession(SSL_SESSION* session, const TlsVerdict& verdict)
      : session_(session), verdict_(verdict) {}
  ~TlsSession() override { SSL_SESSION_free(session_); }
  TlsSession(const TlsSession&) = delete;
  TlsSession& operator=(const TlsSession&) = delete;

  SSL_SESSION* get() const { return session_; }
  bool resumable() const { return SSL_SESSION_is_resumable(session_) == 1; }
  /// The checks of the handshake that made the session (its chain does not change).
  const TlsVerdict& verdict() const { return verdict_; }

private:
  SSL_SESSION* session_;
  TlsVerdict verdict_;
};

} // namespace kivo::transport
