#include "multi/UrlParts.h"

#include "common/Decimal.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

namespace kivo::multi {
namespace {

constexpr size_t npos = std::string_view::npos;

// The port is the value of the leading decimal digits after optional blanks and a sign.
int32_t portValue(std::string_view text) {
  const size_t start = text.find_first_not_of(" \t");
  if (start == npos) return 0;
  return static_cast<int32_t>(readLeadingDecimal(text.substr(start), INT32_MAX).value);
}

} // namespace

UrlParts splitUrl(std::string_view url) {
  UrlParts parts;
  size_t at = 0;
  if (const size_t slashes = url.find("//"); slashes != npos) {
    if (slashes > 0 && url[slashes - 1] == ':') parts.scheme = url.substr(0, slashes - 1);
    at = slashes + 2;
  }
  if (const size_t sign = url.find('@', at); sign != npos) {
    const std::string_view userInfo = url.substr(at, sign - at);
    if (const size_t colon = userInfo.find(':'); colon != npos) {
      parts.user = userInfo.substr(0, colon);
      parts.password = userInfo.substr(colon + 1);
    }
    at = sign + 1;
  }
  std::string_view host;
  size_t slash = npos;
  if (const size_t colon = url.find(':', at); colon != npos) {
    host = url.substr(at, colon - at);
    slash = url.find('/', colon + 1);
    parts.port = portValue(url.substr(colon + 1, slash == npos ? npos : slash - colon - 1));
  } else {
    slash = url.find('/', at);
    host = url.substr(at, slash == npos ? npos : slash - at);
  }
  if (const size_t sign = host.find('@'); sign != npos) {
    parts.password += "@";
    parts.password += host.substr(0, sign);
    host = host.substr(sign + 1);
  }
  parts.host = host;
  if (slash != npos) {
    const std::string_view path = url.substr(slash + 1);
    const size_t question = path.find('?');
    parts.path = path.substr(0, question);
    if (question != npos) parts.query = path.substr(question);
  }
  return parts;
}

bool namesImplicitTls(const UrlParts& parts) {
  return parts.scheme.size() == 4 &&
         std::equal(parts.scheme.begin(), parts.scheme.end(), "ftps", [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == b;
         });
}

int32_t loginPort(const UrlParts& parts) {
  constexpr int32_t implicitTlsPort = 990;
  return parts.port != 0 || !namesImplicitTls(parts) ? parts.port : implicitTlsPort;
}

} // namespace kivo::multi
