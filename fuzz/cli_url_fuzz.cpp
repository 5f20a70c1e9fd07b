// Fuzzes the kivoftp tool's parsers of outside text: server URLs, --proxy URLs, percent
// escapes and netrc files. A success never yields a field holding CR, LF or NUL, ports are in
// range, and a refused URL's reason never quotes its password.
#include "Netrc.h"
#include "UrlParser.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace {

bool holdsLineBreakOrNul(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

void requireClean(std::string_view text) {
  if (holdsLineBreakOrNul(text)) std::abort();
}

// Where the password of "scheme://user:password@host..." stands: offset and length.
struct Span {
  size_t offset = 0;
  size_t length = 0;
};

std::optional<Span> passwordSpan(std::string_view url) {
  const size_t separator = url.find("://");
  if (separator == std::string_view::npos) return std::nullopt;
  const size_t authority = separator + 3;
  const size_t at = url.substr(0, url.find('/', authority)).rfind('@');
  if (at == std::string_view::npos || at < authority) return std::nullopt;
  const size_t colon = url.substr(0, at).find(':', authority);
  if (colon == std::string_view::npos || colon + 1 == at) return std::nullopt;
  return Span{colon + 1, at - colon - 1};
}

// A refusal must give a reason, and the reason must not quote the password: when it holds
// the password, the same URL with another password (every byte changed, no delimiter, escape
// or "*" in either) must give a reason holding it too, so it came from another part.
template <typename Parse> void checkRefusal(Parse parse, std::string_view url) {
  const auto parsed = parse(url);
  if (parsed) return;
  if (parsed.error().empty()) std::abort();
  const auto span = passwordSpan(url);
  if (!span) return;
  const std::string password(url.substr(span->offset, span->length));
  if (password.find_first_of(std::string_view(":@/%*\r\n\0", 8)) != std::string::npos) return;
  if (parsed.error().find(password) == std::string::npos) return;
  std::string other(url);
  for (size_t i = span->offset; i < span->offset + span->length; ++i)
    other[i] = other[i] == 'x' ? 'y' : 'x';
  if (parse(other).error().find(password) == std::string::npos) std::abort();
}

void checkFtpUrl(std::string_view url) {
  checkRefusal(kivoftp::parseFtpUrl, url);
  const auto parsed = kivoftp::parseFtpUrl(url);
  if (!parsed) return;
  if (parsed->user) requireClean(*parsed->user);
  if (parsed->password) requireClean(*parsed->password);
  requireClean(parsed->host);
  requireClean(parsed->directory);
  if (parsed->host.empty() || parsed->port < 0 || parsed->port > 65535) std::abort();
}

void checkProxyUrl(std::string_view url) {
  checkRefusal(kivoftp::parseProxyUrl, url);
  const auto parsed = kivoftp::parseProxyUrl(url);
  if (!parsed) return;
  requireClean(parsed->user);
  requireClean(parsed->password);
  requireClean(parsed->host);
  if (parsed->host.empty() || parsed->port < 1 || parsed->port > 65535) std::abort();
}

void checkPercentDecode(std::string_view text) {
  const auto decoded = kivoftp::percentDecode(text);
  if (!decoded) return;
  requireClean(*decoded);
  if (decoded->size() > text.size()) std::abort();
}

// The input is "HOST\nNETRC-TEXT".
void checkNetrc(std::string_view input) {
  const size_t newline = input.find('\n');
  const std::string_view host = input.substr(0, newline);
  const std::string_view text = newline == std::string_view::npos ? "" : input.substr(newline + 1);
  const auto entry = kivoftp::findNetrcEntry(text, host);
  if (!entry) return;
  requireClean(entry->login);
  requireClean(entry->password);
  requireClean(entry->account);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 4) {
  case 0:
    checkFtpUrl(text);
    break;
  case 1:
    checkProxyUrl(text);
    break;
  case 2:
    checkPercentDecode(text);
    break;
  default:
    checkNetrc(text);
    break;
  }
  return 0;
}
