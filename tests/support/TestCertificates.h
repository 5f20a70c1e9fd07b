// Certificates for TLS tests: a test CA and the server and client certificates the TLS peers
// present (good, expired, for another host, self-signed, with a spoiled signature), written as
// PEM files into a scratch directory.
#pragma once

#include "support/ChildProcess.h"

#include <string>

namespace kivo::test {

/// The PEM files of one certificate and its private key.
struct PemIdentity {
  std::string certificate;
  std::string key;
};

class TestCertificates {
public:
  /// Makes every certificate (EC P-256 keys, so it is quick).
  TestCertificates();

  /// The test CA's certificate: the trust anchor for setCaFile.
  const std::string& caFile() const { return caFile_; }
  /// A second CA that signed none of the certificates below.
  const std::string& otherCaFile() const { return otherCaFile_; }
  /// DNS "localhost" and IP 127.0.0.1, signed by the test CA, valid now.
  const PemIdentity& server() const { return server_; }
  /// As server(), but its validity ended yesterday.
  const PemIdentity& expired() const { return expired_; }
  /// DNS "wrong.kivo.test" and IP 10.9.9.9, signed by the test CA.
  const PemIdentity& wrongHost() const { return wrongHost_; }
  /// The names of server(), signed by its own key.
  const PemIdentity& selfSigned() const { return selfSigned_; }
  /// As server(), but with a signature that does not verify.
  const PemIdentity& badSignature() const { return badSignature_; }
  /// A client certificate (CN "kivo client") signed by the test CA; key in its own file.
  const PemIdentity& client() const { return client_; }
  /// A client certificate signed by the other CA.
  const PemIdentity& strangerClient() const { return strangerClient_; }

private:
  TemporaryDirectory scratch_;
  std::string caFile_;
  std::string otherCaFile_;
  PemIdentity server_;
  PemIdentity expired_;
  PemIdentity wrongHost_;
  PemIdentity selfSigned_;
  PemIdentity badSignature_;
  PemIdentity client_;
  PemIdentity strangerClient_;
};

} // namespace kivo::test
