// Certificate: an X.509 certificate as the secure connections see it.
#pragma once

#include <kivoftp/Export.h>
#include <kivoftp/Status.h>
#include <kivoftp/Variant.h>

#include <memory>
#include <string>

namespace kivo {

/// A certificate, either the server's (handed to the Authenticate event) or a client
/// certificate with its private key loaded from PEM files.
class KIVO_API Certificate : public Object {
public:
  ~Certificate() override;

  /// Loads a client certificate and its private key from PEM files (the key file may be the
  /// certificate file, or "" for it). mrNoCertificate when either cannot be read or they do not
  /// belong together.
  static Status FromFiles(const std::string& certFile, const std::string& keyFile,
                          std::shared_ptr<Certificate>* out);

  /// Subject in one-line form.
  std::string IssuedTo() const;
  /// Issuer in one-line form.
  std::string IssuedBy() const;
  /// Start of validity as "YYYY-MM-DD HH:MM:SS" (UTC).
  std::string ValidFrom() const;
  /// End of validity as "YYYY-MM-DD HH:MM:SS" (UTC).
  std::string ValidTo() const;
  /// Serial number in upper-case hexadecimal.
  std::string SerialNumber() const;
  /// Size of the public key in bits.
  int32_t KeySize() const;
  /// X.509 version (3 for v3).
  int32_t Version() const;
  /// SHA-256 fingerprint of the DER form, as upper-case hex pairs joined by ":".
  std::string Fingerprint() const;
  /// Whether a private key is loaded with it (a client certificate).
  bool HasPrivateKey() const;

  /// The OpenSSL X509 object (opaque here so that the header needs no OpenSSL).
  void* x509() const;
  /// The OpenSSL key object (nullptr without a private key).
  void* privateKey() const;

  /// The certificate's OpenSSL objects (defined with the implementation).
  struct Impl;
  /// A certificate over loaded objects; made by FromFiles and by the TLS layer.
  explicit Certificate(std::unique_ptr<Impl> impl);

private:
  std::unique_ptr<Impl> impl_;
};

} // namespace kivo
