// Judging a server certificate: the chain, its dates and signatures, and the name it was
// asked for, each recorded as its own result so the Security ignore bits can relax one check.
#pragma once

#include <cstdint>
#include <string>

#include <openssl/x509.h>

namespace kivo::transport {

/// The results of the checks on one server certificate.
struct TlsVerdict {
  bool trustedRoot = true;    ///< the chain ends in a trusted root (every other chain fault too)
  bool validDate = true;      ///< every certificate of the chain is within its validity dates
  bool validSignature = true; ///< every signature of the chain verifies
  bool nameMatches = true;    ///< the leaf names the host (DNS name, or IP address for IP SANs)
};

/// Records the check an X509_V_ERR_* code belongs to as failed.
void recordVerifyError(TlsVerdict* verdict, int error);
/// True when name is an IPv4 or IPv6 address literal.
bool isIpLiteral(const std::string& name);
/// Whether leaf names name: IP literals against IP SANs, other names against DNS names.
bool certificateNames(X509* leaf, const std::string& name);
/// Whether the current time lies within the certificate's validity dates.
bool withinDates(X509* certificate);
/// The verdict after the SecurityConstants ignore bits of security.
bool passes(const TlsVerdict& verdict, int32_t security);
/// What failed, for the error text ("" when the verdict passes).
std::string rejectionText(const TlsVerdict& verdict, int32_t security, const std::string& name);

} // namespace kivo::transport
