// The client context: versions, options and the callbacks through which each TLS channel
// judges the server, offers its certificate and keeps its sessions.
#include "transport/TlsContext.h"

#include "transport/TlsChannel.h"

#include <openssl/err.h>

namespace kivo::transport {

std::unique_ptr<TlsContext> TlsContext::create(const std::string& caFile, std::string* error) {
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  if (context == nullptr) {
    *error = "The TLS context cannot be made: " + lastTlsError();
    return nullptr;
  }
  std::unique_ptr<TlsContext> made(new TlsContext(context, caFile));
  SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
  SSL_CTX_set_max_proto_version(context, TLS1_3_VERSION);
  SSL_CTX_set_options(context, SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION);
  SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  // Records are read in large pieces instead of header, then body: fewer reads per MiB. Only
  // TLS follows the ClientHello (there is no way back to the clear), so nothing is read ahead
  // that belongs to anyone else.
  SSL_CTX_set_read_ahead(context, 1);
  SSL_CTX_set_default_read_buffer_len(context, 64 * 1024);
  SSL_CTX_set_verify(context, SSL_VERIFY_PEER, TlsChannel::onChainError);
  SSL_CTX_set_cert_verify_callback(context, TlsChannel::onVerify, nullptr);
  SSL_CTX_set_client_cert_cb(context, TlsChannel::onCertificateRequest);
  SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
  SSL_CTX_sess_set_new_cb(context, TlsChannel::onNewSession);
  int loaded = caFile.empty() ? SSL_CTX_set_default_verify_paths(context)
                              : SSL_CTX_load_verify_locations(context, caFile.c_str(), nullptr);
  if (loaded != 1) {
    *error = caFile.empty()
                 ? "The system's trusted certificates cannot be loaded: " + lastTlsError()
                 : "The CA file \"" + caFile + "\" cannot be read: " + lastTlsError();
    return nullptr;
  }
  return made;
}

TlsContext::~TlsContext() {
  SSL_CTX_free(context_);
}

std::string lastTlsError() {
  unsigned long error = ERR_peek_last_error();
  if (error == 0) return "";
  const char* reason = ERR_reason_error_string(error);
  return reason ? reason : "error " + std::to_string(ERR_GET_REASON(error));
}

} // namespace kivo::transport
