// Sorting OpenSSL's verification errors into the checks the Security bits name.
#include "transport/TlsVerify.h"

#include <kivoftp/Constants.h>

#include <openssl/x509v3.h>

#include <arpa/inet.h>

#include <vector>

namespace kivo::transport {

void recordVerifyError(TlsVerdict* verdict, int error) {
  switch (error) {
  case X509_V_OK:
    return;
  case X509_V_ERR_CERT_NOT_YET_VALID:
  case X509_V_ERR_CERT_HAS_EXPIRED:
  case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD:
  case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD:
    verdict->validDate = false;
    return;
  case X509_V_ERR_CERT_SIGNATURE_FAILURE:
  case X509_V_ERR_UNABLE_TO_DECRYPT_CERT_SIGNATURE:
  case X509_V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY:
  case X509_V_ERR_CA_MD_TOO_WEAK:
    verdict->validSignature = false;
    return;
  case X509_V_ERR_HOSTNAME_MISMATCH:
  case X509_V_ERR_IP_ADDRESS_MISMATCH:
    verdict->nameMatches = false;
    return;
  default:
    // An unknown issuer, a self-signed certificate and every other fault of the chain
    // (purpose, CA flags, path length, key size) mean the chain cannot be trusted.
    verdict->trustedRoot = false;
    return;
  }
}

bool isIpLiteral(const std::string& name) {
  unsigned char address[16];
  return inet_pton(AF_INET, name.c_str(), address) == 1 ||
         inet_pton(AF_INET6, name.c_str(), address) == 1;
}

bool certificateNames(X509* leaf, const std::string& name) {
  if (leaf == nullptr || name.empty()) return false;
  if (isIpLiteral(name)) return X509_check_ip_asc(leaf, name.c_str(), 0) == 1;
  return X509_check_host(leaf, name.data(), name.size(), X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS,
                         nullptr) == 1;
}

bool withinDates(X509* certificate) {
  return X509_cmp_current_time(X509_get0_notBefore(certificate)) < 0 &&
         X509_cmp_current_time(X509_get0_notAfter(certificate)) > 0;
}

bool passes(const TlsVerdict& verdict, int32_t security) {
  return (verdict.nameMatches || (security & secureIgnoreCertificate)) &&
         (verdict.validDate || (security & secureIgnoreDate)) &&
         (verdict.trustedRoot || (security & secureIgnoreUntrustedRoot)) &&
         (verdict.validSignature || (security & secureIgnoreSignature));
}

std::string rejectionText(const TlsVerdict& verdict, int32_t security, const std::string& name) {
  std::vector<std::string> faults;
  if (!verdict.nameMatches && !(security & secureIgnoreCertificate))
    faults.push_back("it is not issued to the host name \"" + name + "\"");
  if (!verdict.validDate && !(security & secureIgnoreDate))
    faults.emplace_back("it has expired or is not yet valid");
  if (!verdict.trustedRoot && !(security & secureIgnoreUntrustedRoot))
    faults.emplace_back("it does not chain to a trusted root");
  if (!verdict.validSignature && !(security & secureIgnoreSignature))
    faults.emplace_back("its signature is invalid");
  if (faults.empty()) return "";
  std::string text = "The server certificate was rejected: ";
  for (size_t i = 0; i < faults.size(); ++i)
    text += (i == 0 ? "" : "; ") + faults[i];
  return text + ".";
}

} // namespace kivo::transport
