// TlsContext: the OpenSSL client context a connection makes its TLS channels from: TLS 1.2 and
// 1.3 only, the peer's certificate judged by the channel, client certificates given when the
// server asks, and every new session handed to the channel so that it can be resumed.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include <openssl/ssl.h>

namespace kivo::transport {

class TlsContext {
public:
  /// A context trusting the certificates of caFile, or the system trust store when caFile is
  /// empty; nullptr with the reason in *error when it cannot be made.
  static std::unique_ptr<TlsContext> create(const std::string& caFile, std::string* error);
  ~TlsContext();
  TlsContext(const TlsContext&) = delete;
  TlsContext& operator=(const TlsContext&) = delete;

  SSL_CTX* get() const { return context_; }
  const std::string& caFile() const { return caFile_; }

private:
  TlsContext(SSL_CTX* context, std::string caFile)
      : context_(context), caFile_(std::move(caFile)) {}
  SSL_CTX* context_;
  std::string caFile_;
};

/// The reason text of the newest error in OpenSSL's queue ("" when there is none).
std::string lastTlsError();

} // namespace kivo::transport
