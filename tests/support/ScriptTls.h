// ScriptTls: the server side of TLS for the scripted server and its data connections: an
// OpenSSL server context with a test certificate (sessions cached and ticketed, so that data
// connections can resume the control connection's session), and one TLS connection over an
// accepted or connected socket. Everything runs on the server's thread with blocking sockets
// that time out, so a broken test fails instead of hanging.
#pragma once

#include "support/TestCertificates.h"

#include <openssl/ssl.h>

#include <memory>
#include <string>

namespace kivo::test {

struct ScriptTlsOptions {
  PemIdentity identity;                  ///< the certificate the server presents
  int maxVersion = 0;                    ///< TLS1_2_VERSION caps the version; 0 allows 1.3
  std::string clientCaFile;              ///< not empty: ask for a client certificate from this CA
  bool requireClientCertificate = false; ///< refuse clients without one (with clientCaFile)
};

class ScriptTls {
public:
  explicit ScriptTls(const ScriptTlsOptions& options);
  ~ScriptTls();
  ScriptTls(const ScriptTls&) = delete;
  ScriptTls& operator=(const ScriptTls&) = delete;

  SSL_CTX* context() const { return context_; }

private:
  SSL_CTX* context_ = nullptr;
};

/// One server-side TLS connection over a socket it does not own.
class ScriptTlsConnection {
public:
  ScriptTlsConnection(const ScriptTls& tls, int socket);
  ~ScriptTlsConnection();
  ScriptTlsConnection(const ScriptTlsConnection&) = delete;
  ScriptTlsConnection& operator=(const ScriptTlsConnection&) = delete;

  /// Runs the server handshake; "" on success, else what failed.
  std::string accept();
  /// Reads at most size bytes: the count, 0 at the client's close_notify or end, -1 on failure.
  long read(char* buffer, size_t size);
  /// Decrypted bytes wait to be read.
  bool pending() const { return SSL_pending(ssl_) > 0; }
  bool write(const std::string& bytes);
  /// Sends close_notify.
  void closeNotify();
  /// Reads until the client's close_notify (true) or the end of the stream (false) and keeps
  /// nothing of what came before it.
  bool awaitCloseNotify();
  bool closeNotifyReceived() const { return closeNotifyReceived_; }
  bool resumed() const { return SSL_session_reused(ssl_) == 1; }
  /// The client certificate's subject ("" for none).
  std::string clientSubject() const;

private:
  SSL* ssl_;
  bool closeNotifyReceived_ = false;
};

} // namespace kivo::test
