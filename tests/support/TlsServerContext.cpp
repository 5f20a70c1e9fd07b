// The TLS context of the test servers' side.
#include "support/TlsServerContext.h"

#include <openssl/err.h>
#include <openssl/x509.h>

#include <csignal>
#include <stdexcept>

namespace kivo::test {

std::string opensslReason() {
  const unsigned long error = ERR_peek_last_error();
  const char* reason = error ? ERR_reason_error_string(error) : nullptr;
  return reason ? reason : "unknown";
}

SSL_CTX* makeTlsServerContext(const PemIdentity& identity, int maxVersion,
                              const std::string& clientCaFile, bool requireClientCertificate,
                              const std::string& sessionContext, const std::string& who) {
  // The servers write through OpenSSL's socket BIO (plain write()); a client that has gone
  // away must fail that write, not end the test program.
  static const bool pipeSignalIgnored = std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
  (void)pipeSignalIgnored;
  SSL_CTX* context = SSL_CTX_new(TLS_server_method());
  SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
  if (maxVersion != 0) SSL_CTX_set_max_proto_version(context, maxVersion);
  if (SSL_CTX_use_certificate_file(context, identity.certificate.c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_use_PrivateKey_file(context, identity.key.c_str(), SSL_FILETYPE_PEM) != 1) {
    const std::string reason = opensslReason();
    SSL_CTX_free(context);
    throw std::runtime_error(who + " cannot load its certificate: " + reason);
  }
  SSL_CTX_set_session_id_context(context,
                                 reinterpret_cast<const unsigned char*>(sessionContext.data()),
                                 static_cast<unsigned int>(sessionContext.size()));
  if (!clientCaFile.empty()) {
    SSL_CTX_load_verify_locations(context, clientCaFile.c_str(), nullptr);
    SSL_CTX_set_client_CA_list(context, SSL_load_client_CA_file(clientCaFile.c_str()));
    SSL_CTX_set_verify(
        context, SSL_VERIFY_PEER | (requireClientCertificate ? SSL_VERIFY_FAIL_IF_NO_PEER_CERT : 0),
        nullptr);
  }
  return context;
}

} // namespace kivo::test
