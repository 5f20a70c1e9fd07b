// Test certificates made with OpenSSL's X509 calls: keys, names, validity, extensions, signing.
#include "support/TestCertificates.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <vector>

namespace kivo::test {
namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Cert = std::unique_ptr<X509, decltype(&X509_free)>;

constexpr long kDay = 24 * 60 * 60;

Key newKey() {
  return Key(EVP_EC_gen("P-256"), EVP_PKEY_free);
}

// What one certificate looks like.
struct Shape {
  std::string commonName;
  std::string altNames;   ///< subjectAltName value ("" for none)
  long notBefore = -kDay; ///< seconds from now
  long notAfter = 30 * kDay;
  bool authority = false;
  const char* usage = "serverAuth"; ///< extendedKeyUsage (authorities have none)
  long serial = 1;
};

void addExtension(X509* x509, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, x509, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
  if (extension == nullptr) throw std::runtime_error("bad extension " + value);
  X509_add_ext(x509, extension, -1);
  X509_EXTENSION_free(extension);
}

// A certificate for key, signed by issuerKey under issuer's name (itself when issuer is null).
Cert makeCertificate(const Shape& shape, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey) {
  Cert x509(X509_new(), X509_free);
  X509_set_version(x509.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x509.get()), shape.serial);
  X509_gmtime_adj(X509_getm_notBefore(x509.get()), shape.notBefore);
  X509_gmtime_adj(X509_getm_notAfter(x509.get()), shape.notAfter);
  X509_NAME* name = X509_get_subject_name(x509.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("Kivo Test"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(shape.commonName.c_str()), -1,
                             -1, 0);
  X509_set_issuer_name(x509.get(), issuer ? X509_get_subject_name(issuer) : name);
  X509_set_pubkey(x509.get(), key);
  X509* signer = issuer ? issuer : x509.get();
  if (shape.authority) {
    addExtension(x509.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    addExtension(x509.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    addExtension(x509.get(), signer, NID_basic_constraints, "CA:FALSE");
    addExtension(x509.get(), signer, NID_key_usage, "critical,digitalSignature");
    addExtension(x509.get(), signer, NID_ext_key_usage, shape.usage);
  }
  addExtension(x509.get(), signer, NID_subject_key_identifier, "hash");
  if (!shape.altNames.empty())
    addExtension(x509.get(), signer, NID_subject_alt_name, shape.altNames);
  X509_sign(x509.get(), issuerKey ? issuerKey : key, EVP_sha256());
  return x509;
}

// The same certificate with the last byte of its signature changed.
Cert spoilSignature(X509* x509) {
  unsigned char* der = nullptr;
  int length = i2d_X509(x509, &der);
  std::vector<unsigned char> bytes(der, der + length);
  OPENSSL_free(der);
  bytes.back() ^= 0x01;
  const unsigned char* cursor = bytes.data();
  return Cert(d2i_X509(nullptr, &cursor, length), X509_free);
}

void writePem(const std::string& path, X509* x509, EVP_PKEY* key) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) throw std::runtime_error("cannot write " + path);
  if (x509) PEM_write_X509(file, x509);
  if (key) PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(file);
}

PemIdentity writeIdentity(const TemporaryDirectory& scratch, const std::string& stem, X509* x509,
                          EVP_PKEY* key) {
  PemIdentity identity{scratch / (stem + "_cert.pem"), scratch / (stem + "_key.pem")};
  writePem(identity.certificate, x509, nullptr);
  writePem(identity.key, nullptr, key);
  return identity;
}

} // namespace

TestCertificates::TestCertificates() {
  Key caKey = newKey();
  Shape caShape{"Kivo Test CA", "", -kDay, 365 * kDay, true, nullptr, 100};
  Cert ca = makeCertificate(caShape, caKey.get(), nullptr, nullptr);
  caFile_ = scratch_ / "ca.pem";
  writePem(caFile_, ca.get(), nullptr);

  Key otherKey = newKey();
  Shape otherShape{"Kivo Other CA", "", -kDay, 365 * kDay, true, nullptr, 200};
  Cert other = makeCertificate(otherShape, otherKey.get(), nullptr, nullptr);
  otherCaFile_ = scratch_ / "other_ca.pem";
  writePem(otherCaFile_, other.get(), nullptr);

  const std::string localNames = "DNS:localhost,IP:127.0.0.1";
  Key serverKey = newKey();
  Cert server =
      makeCertificate(Shape{"localhost", localNames, -kDay, 30 * kDay, false, "serverAuth", 0x1001},
                      serverKey.get(), ca.get(), caKey.get());
  server_ = writeIdentity(scratch_, "server", server.get(), serverKey.get());

  Cert expired = makeCertificate(
      Shape{"localhost", localNames, -30 * kDay, -kDay, false, "serverAuth", 0x1002},
      serverKey.get(), ca.get(), caKey.get());
  expired_ = writeIdentity(scratch_, "expired", expired.get(), serverKey.get());

  Cert wrongHost = makeCertificate(Shape{"wrong.kivo.test", "DNS:wrong.kivo.test,IP:10.9.9.9",
                                         -kDay, 30 * kDay, false, "serverAuth", 0x1003},
                                   serverKey.get(), ca.get(), caKey.get());
  wrongHost_ = writeIdentity(scratch_, "wrong_host", wrongHost.get(), serverKey.get());

  Cert selfSigned =
      makeCertificate(Shape{"localhost", localNames, -kDay, 30 * kDay, false, "serverAuth", 0x1004},
                      serverKey.get(), nullptr, nullptr);
  selfSigned_ = writeIdentity(scratch_, "self_signed", selfSigned.get(), serverKey.get());

  Cert spoiled = spoilSignature(server.get());
  badSignature_ = writeIdentity(scratch_, "bad_signature", spoiled.get(), serverKey.get());

  Key clientKey = newKey();
  Cert client =
      makeCertificate(Shape{"kivo client", "", -kDay, 30 * kDay, false, "clientAuth", 0x2001},
                      clientKey.get(), ca.get(), caKey.get());
  client_ = writeIdentity(scratch_, "client", client.get(), clientKey.get());

  Cert stranger =
      makeCertificate(Shape{"kivo stranger", "", -kDay, 30 * kDay, false, "clientAuth", 0x2002},
                      clientKey.get(), other.get(), otherKey.get());
  strangerClient_ = writeIdentity(scratch_, "stranger", stranger.get(), clientKey.get());
}

} // namespace kivo::test
