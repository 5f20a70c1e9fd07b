// The TLS context of the test servers' side: its certificate, the versions it allows, a
// session id context (so clients can resume) and, when asked, a client-certificate request.
#pragma once

#include "support/TestCertificates.h"

#include <openssl/ssl.h>

#include <string>

namespace kivo::test {

/// A server context presenting identity, capped at maxVersion (0: TLS 1.3 allowed), asking for
/// a client certificate from clientCaFile when it is not empty (and refusing clients without
/// one when requireClientCertificate). Throws std::runtime_error naming who when the
/// certificate cannot be loaded.
SSL_CTX* makeTlsServerContext(const PemIdentity& identity, int maxVersion,
                              const std::string& clientCaFile, bool requireClientCertificate,
                              const std::string& sessionContext, const std::string& who);

/// OpenSSL's reason for its newest error, or "unknown".
std::string opensslReason();

} // namespace kivo::test
