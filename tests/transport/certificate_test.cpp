// Certificate loaded from PEM files: the fields it reports and the refusal of unusable files.
#include <kivoftp/Certificate.h>

#include <kivoftp/Constants.h>

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <string>

namespace kivo {
namespace {

// Writes a self-signed certificate and its key (2048-bit RSA) to PEM files.
class PemFiles {
public:
  explicit PemFiles(const std::string& stem, long serial, const char* commonName)
      : cert_(prefix(stem) + "_cert.pem"), key_(prefix(stem) + "_key.pem"),
        both_(prefix(stem) + "_both.pem") {
    EVP_PKEY* key = EVP_RSA_gen(2048);
    X509* x509 = X509_new();
    X509_set_version(x509, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x509), serial);
    ASN1_TIME_set_string(X509_getm_notBefore(x509), "20240102030405Z");
    ASN1_TIME_set_string(X509_getm_notAfter(x509), "20340102030405Z");
    X509_NAME* name = X509_get_subject_name(x509);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("Kivo Test"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
    X509_set_issuer_name(x509, name);
    X509_set_pubkey(x509, key);
    X509_sign(x509, key, EVP_sha256());
    write(cert_, x509, nullptr);
    write(key_, nullptr, key);
    write(both_, x509, key);
    X509_free(x509);
    EVP_PKEY_free(key);
  }
  ~PemFiles() {
    std::remove(cert_.c_str());
    std::remove(key_.c_str());
    std::remove(both_.c_str());
  }

  const std::string& cert() const { return cert_; }
  const std::string& key() const { return key_; }
  const std::string& both() const { return both_; }

private:
  static std::string prefix(const std::string& stem) {
    return ::testing::TempDir() + "kivo_" + std::to_string(::getpid()) + "_" + stem;
  }
  static void write(const std::string& path, X509* x509, EVP_PKEY* key) {
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    if (x509) PEM_write_X509(file, x509);
    if (key) PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(file);
  }

  std::string cert_;
  std::string key_;
  std::string both_;
};

TEST(CertificateFromPem, ReportsTheFieldsOfTheCertificate) {
  PemFiles files("fields", 0x12AB34, "client.kivo.test");
  std::shared_ptr<Certificate> certificate;
  ASSERT_EQ(Certificate::FromFiles(files.cert(), files.key(), &certificate), kOk);
  ASSERT_NE(certificate, nullptr);
  EXPECT_NE(certificate->IssuedTo().find("CN = client.kivo.test"), std::string::npos);
  EXPECT_NE(certificate->IssuedTo().find("O = Kivo Test"), std::string::npos);
  EXPECT_EQ(certificate->IssuedBy(), certificate->IssuedTo());
  EXPECT_EQ(certificate->ValidFrom(), "2024-01-02 03:04:05");
  EXPECT_EQ(certificate->ValidTo(), "2034-01-02 03:04:05");
  EXPECT_EQ(certificate->SerialNumber(), "12AB34");
  EXPECT_EQ(certificate->KeySize(), 2048);
  EXPECT_EQ(certificate->Version(), 3);
  EXPECT_NE(certificate->x509(), nullptr);
  EXPECT_NE(certificate->privateKey(), nullptr);
  EXPECT_TRUE(certificate->HasPrivateKey());
  // SHA-256: 32 upper-case hex pairs joined by ":".
  const std::string fingerprint = certificate->Fingerprint();
  ASSERT_EQ(fingerprint.size(), 95u);
  for (size_t i = 0; i < fingerprint.size(); ++i)
    EXPECT_TRUE(i % 3 == 2 ? fingerprint[i] == ':'
                           : std::isxdigit(fingerprint[i]) && !std::islower(fingerprint[i]))
        << i;
}

TEST(CertificateFromPem, KeyMayShareTheCertificateFile) {
  PemFiles files("shared", 7, "shared.kivo.test");
  std::shared_ptr<Certificate> certificate;
  EXPECT_EQ(Certificate::FromFiles(files.both(), files.both(), &certificate), kOk);
  EXPECT_EQ(Certificate::FromFiles(files.both(), "", &certificate), kOk);
  EXPECT_EQ(certificate->SerialNumber(), "07");
}

TEST(CertificateFromPem, UnusableFilesAreRefused) {
  PemFiles first("first", 1, "first.kivo.test");
  PemFiles second("second", 2, "second.kivo.test");
  std::shared_ptr<Certificate> certificate;
  EXPECT_EQ(Certificate::FromFiles(first.cert(), second.key(), &certificate),
            makeError(mrNoCertificate));
  EXPECT_EQ(Certificate::FromFiles(::testing::TempDir() + "missing.pem", first.key(), &certificate),
            makeError(mrNoCertificate));
  EXPECT_EQ(Certificate::FromFiles(first.key(), first.key(), &certificate),
            makeError(mrNoCertificate));
  EXPECT_EQ(certificate, nullptr);
}

} // namespace
} // namespace kivo
