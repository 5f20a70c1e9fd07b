// Certificate over OpenSSL's X509 (and, for a client certificate, its private key).
#include <kivoftp/Certificate.h>

#include "transport/RemoteCertificate.h"

#include <kivoftp/Constants.h>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <ctime>

namespace kivo {

struct Certificate::Impl {
  X509* x509 = nullptr;
  EVP_PKEY* key = nullptr;
  ~Impl() {
    X509_free(x509);
    EVP_PKEY_free(key);
  }
};

namespace {

std::string oneLine(const X509_NAME* name) {
  BIO* bio = BIO_new(BIO_s_mem());
  X509_NAME_print_ex(bio, name, 0, XN_FLAG_ONELINE & ~ASN1_STRFLGS_ESC_MSB);
  char* data = nullptr;
  long size = BIO_get_mem_data(bio, &data);
  std::string text(data, static_cast<size_t>(size));
  BIO_free(bio);
  return text;
}

std::string dateText(const ASN1_TIME* time) {
  std::tm parts{};
  if (time == nullptr || ASN1_TIME_to_tm(time, &parts) != 1) return "";
  char text[80];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", parts.tm_year + 1900,
                parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
  return text;
}

X509* readCertificate(const std::string& file) {
  FILE* stream = std::fopen(file.c_str(), "rb");
  if (stream == nullptr) return nullptr;
  X509* x509 = PEM_read_X509(stream, nullptr, nullptr, nullptr);
  std::fclose(stream);
  return x509;
}

EVP_PKEY* readKey(const std::string& file) {
  FILE* stream = std::fopen(file.c_str(), "rb");
  if (stream == nullptr) return nullptr;
  EVP_PKEY* key = PEM_read_PrivateKey(stream, nullptr, nullptr, nullptr);
  std::fclose(stream);
  return key;
}

} // namespace

Certificate::Certificate(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Certificate::~Certificate() = default;

Status Certificate::FromFiles(const std::string& certFile, const std::string& keyFile,
                              std::shared_ptr<Certificate>* out) {
  auto impl = std::make_unique<Impl>();
  impl->x509 = readCertificate(certFile);
  if (impl->x509 == nullptr) return makeError(mrNoCertificate);
  impl->key = readKey(keyFile.empty() ? certFile : keyFile);
  if (impl->key == nullptr || X509_check_private_key(impl->x509, impl->key) != 1)
    return makeError(mrNoCertificate);
  *out = std::make_shared<Certificate>(std::move(impl));
  return kOk;
}

std::string Certificate::IssuedTo() const {
  return oneLine(X509_get_subject_name(impl_->x509));
}

std::string Certificate::IssuedBy() const {
  return oneLine(X509_get_issuer_name(impl_->x509));
}

std::string Certificate::ValidFrom() const {
  return dateText(X509_get0_notBefore(impl_->x509));
}

std::string Certificate::ValidTo() const {
  return dateText(X509_get0_notAfter(impl_->x509));
}

std::string Certificate::SerialNumber() const {
  BIGNUM* number = ASN1_INTEGER_to_BN(X509_get0_serialNumber(impl_->x509), nullptr);
  if (number == nullptr) return "";
  char* hex = BN_bn2hex(number);
  std::string text = hex ? hex : "";
  OPENSSL_free(hex);
  BN_free(number);
  return text;
}

int32_t Certificate::KeySize() const {
  EVP_PKEY* key = X509_get0_pubkey(impl_->x509);
  return key ? EVP_PKEY_get_bits(key) : 0;
}

int32_t Certificate::Version() const {
  return static_cast<int32_t>(X509_get_version(impl_->x509)) + 1;
}

std::string Certificate::Fingerprint() const {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (X509_digest(impl_->x509, EVP_sha256(), digest, &length) != 1) return "";
  static const char hex[] = "0123456789ABCDEF";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    if (i > 0) text += ':';
    text += hex[digest[i] >> 4];
    text += hex[digest[i] & 0x0F];
  }
  return text;
}

bool Certificate::HasPrivateKey() const {
  return impl_->key != nullptr;
}

void* Certificate::x509() const {
  return impl_->x509;
}

void* Certificate::privateKey() const {
  return impl_->key;
}

namespace transport {

std::shared_ptr<Certificate> wrapCertificate(X509* x509) {
  if (x509 == nullptr) return nullptr;
  auto impl = std::make_unique<Certificate::Impl>();
  X509_up_ref(x509);
  impl->x509 = x509;
  return std::make_shared<Certificate>(std::move(impl));
}

} // namespace transport

} // namespace kivo
