// The server side of TLS for scripted servers, over OpenSSL with blocking sockets.
#include "support/ScriptTls.h"

#include "support/TlsServerContext.h"

#include <openssl/err.h>
#include <openssl/x509.h>

#include <cerrno>

namespace kivo::test {

ScriptTls::ScriptTls(const ScriptTlsOptions& options) {
  context_ = makeTlsServerContext(options.identity, options.maxVersion, options.clientCaFile,
                                  options.requireClientCertificate, "kivo-scripted-server",
                                  "the scripted server");
}

ScriptTls::~ScriptTls() {
  SSL_CTX_free(context_);
}

ScriptTlsConnection::ScriptTlsConnection(const ScriptTls& tls, int socket)
    : ssl_(SSL_new(tls.context())) {
  SSL_set_fd(ssl_, socket);
}

ScriptTlsConnection::~ScriptTlsConnection() {
  SSL_free(ssl_);
}

std::string ScriptTlsConnection::accept() {
  ERR_clear_error();
  if (SSL_accept(ssl_) == 1) return {};
  return "TLS handshake failed: " + opensslReason();
}

long ScriptTlsConnection::read(char* buffer, size_t size) {
  size_t got = 0;
  errno = 0;
  ERR_clear_error();
  const int result = SSL_read_ex(ssl_, buffer, size, &got);
  if (result == 1) return static_cast<long>(got);
  const int error = SSL_get_error(ssl_, result);
  if (error == SSL_ERROR_ZERO_RETURN) {
    closeNotifyReceived_ = true;
    return 0;
  }
  // The end of the stream without close_notify.
  const bool ended = ERR_GET_REASON(ERR_peek_last_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING ||
                     (error == SSL_ERROR_SYSCALL && errno == 0);
  return ended ? 0 : -1;
}

bool ScriptTlsConnection::write(const std::string& bytes) {
  size_t written = 0;
  return bytes.empty() || SSL_write_ex(ssl_, bytes.data(), bytes.size(), &written) == 1;
}

void ScriptTlsConnection::closeNotify() {
  SSL_shutdown(ssl_);
}

bool ScriptTlsConnection::awaitCloseNotify() {
  char discard[4096];
  while (read(discard, sizeof discard) > 0) {
  }
  return closeNotifyReceived_;
}

std::string ScriptTlsConnection::clientSubject() const {
  X509* peer = SSL_get0_peer_certificate(ssl_);
  if (peer == nullptr) return "";
  char text[256] = {};
  X509_NAME_oneline(X509_get_subject_name(peer), text, sizeof text);
  return text;
}

} // namespace kivo::test
