// The Certificate object for a certificate OpenSSL holds (the server's, during a handshake).
#pragma once

#include <kivoftp/Certificate.h>

#include <openssl/x509.h>

#include <memory>

namespace kivo::transport {

/// A Certificate sharing x509 (its reference count is raised); nullptr for nullptr.
std::shared_ptr<Certificate> wrapCertificate(X509* x509);

} // namespace kivo::transport
