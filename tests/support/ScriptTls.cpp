// The server side of TLS for scripted servers, over OpenSSL with blocking sockets.
#include "support/ScriptTls.h"

#include <openssl/err.h>
#include <openssl/x509.h>

#include <cerrno>
#include <csignal>
#include <stdexcept>

namespace kivo::test {
namespace {

std::string opensslReason() {
  const unsigned long error = ERR_peek_last_error();
  const char* reason = error ? ERR_reason_error_string(error) : nullptr;
  return reason ? reason : "unknown";
}

} // namespace

ScriptTls::ScriptTls(const ScriptTlsOptions& options) {
  // Writes go through OpenSSL's socket BIO (plain write()); a client that has gone away must
  // fail that write, not end the test program.
  static const bool pipeSignalIgnored = std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
  (void)pipeSignalIgnored;
  context_ = SSL_CTX_new(TLS_server_method());
  SSL_CTX_set_min_proto_version(context_, TLS1_2_VERSION);
  if (options.maxVersion != 0) SSL_CTX_set_max_proto_version(context_, options.maxVersion);
  if (SSL_CTX_use_certificate_file(context_, options.identity.certificate.c_str(),
                                   SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_use_PrivateKey_file(context_, options.identity.key.c_str(), SSL_FILETYPE_PEM) != 1)
    throw std::runtime_error("the scripted server cannot load its certificate: " + opensslReason());
  static const unsigned char sessionContext[] = "kivo-scripted-server";
  SSL_CTX_set_session_id_context(context_, sessionContext, sizeof sessionContext - 1);
  if (!options.clientCaFile.empty()) {
    SSL_CTX_load_verify_locations(context_, options.clientCaFile.c_str(), nullptr);
    SSL_CTX_set_client_CA_list(context_, SSL_load_client_CA_file(options.clientCaFile.c_str()));
    SSL_CTX_set_verify(context_,
                       SSL_VERIFY_PEER |
                           (options.requireClientCertificate ? SSL_VERIFY_FAIL_IF_NO_PEER_CERT : 0),
                       nullptr);
  }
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
