// Parsers for the URLs on kivoftp's command line.
#include "UrlParser.h"

#include <kivoftp/Constants.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace kivoftp {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// The parts between "scheme://" and the first "/" after it, still encoded.
struct Authority {
  std::optional<std::string> user;
  std::optional<std::string> password;
  std::string host;
  int32_t port = 0;
};

// Splits "scheme://rest" into the scheme and the rest.
std::optional<std::pair<std::string_view, std::string_view>> splitScheme(std::string_view url) {
  auto separator = url.find("://");
  if (separator == std::string_view::npos || separator == 0) return std::nullopt;
  return std::pair{url.substr(0, separator), url.substr(separator + 3)};
}

// The URL as an error text may quote it: whatever may be a password in it is replaced by
// "***". A refused URL may not split where a valid one would (a password holding "/", a
// mistyped scheme, a login without "@HOST"), so everything from the first ":" after the
// scheme's "://" (or the start) to the last "@" counts as the password; without an "@", what
// follows that ":" up to the next "/" unless it is a port number.
std::string withoutPassword(std::string_view url) {
  const size_t separator = url.find("://");
  const size_t start = separator == std::string_view::npos ? 0 : separator + 3;
  const size_t colon = url.find(':', start);
  if (colon == std::string_view::npos) return std::string(url);
  size_t end = url.rfind('@');
  if (end == std::string_view::npos || end < colon) {
    end = std::min(url.find('/', colon), url.size());
    const std::string_view port = url.substr(colon + 1, end - colon - 1);
    if (std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return std::string(url);
  }
  return std::string(url.substr(0, colon + 1)) + "***" + std::string(url.substr(end));
}

Parsed<int32_t> parsePort(std::string_view text) {
  if (text.empty() || text.size() > 5 ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    // The text is not quoted: after "USER:" with the "@HOST" left out it is the password.
    return Parsed<int32_t>::failure("the port is not a number (a login is written "
                                    "USER:PASSWORD@HOST)");
  int32_t port = 0;
  for (char c : text)
    port = port * 10 + (c - '0');
  if (port < 1 || port > 65535)
    return Parsed<int32_t>::failure("the port is out of range (1 to 65535)");
  return port;
}

bool validHost(std::string_view host) {
  return !host.empty() && std::all_of(host.begin(), host.end(), [](char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return u > ' ' && u != 0x7F && c != '/' && c != '@' && c != '%';
  });
}

// An IPv6 literal as it stands between "[" and "]": hex digits, ":" (two at least) and "." (an
// IPv4 tail), then optionally a zone as "%25" and the zone's name (RFC 6874). The host is the
// address with "%" and the zone.
std::optional<std::string> ipv6Literal(std::string_view text) {
  const size_t zone = text.find("%25");
  const std::string_view address = text.substr(0, zone);
  const bool addressOk =
      std::count(address.begin(), address.end(), ':') >= 2 &&
      std::all_of(address.begin(), address.end(), [](char c) {
        return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.';
      });
  if (!addressOk) return std::nullopt;
  if (zone == std::string_view::npos) return std::string(address);
  const std::string_view name = text.substr(zone + 3);
  const bool nameOk = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_' ||
           c == '~';
  });
  if (!nameOk) return std::nullopt;
  return std::string(address) + "%" + std::string(name);
}

Parsed<Authority> parseAuthority(std::string_view text) {
  Authority authority;
  auto at = text.rfind('@');
  if (at != std::string_view::npos) {
    std::string_view userInfo = text.substr(0, at);
    text = text.substr(at + 1);
    auto colon = userInfo.find(':');
    auto user = percentDecode(userInfo.substr(0, colon));
    if (!user) return Parsed<Authority>::failure("user name: " + user.error());
    authority.user = *user;
    if (colon != std::string_view::npos) {
      auto password = percentDecode(userInfo.substr(colon + 1));
      if (!password)
        return Parsed<Authority>::failure(
            "the password holds a malformed escape or a CR, LF or NUL");
      authority.password = *password;
    }
  }
  std::string_view portText;
  bool hasPort = false;
  if (!text.empty() && text.front() == '[') {
    auto close = text.find(']');
    if (close == std::string_view::npos)
      return Parsed<Authority>::failure("unterminated '[' in host");
    const std::optional<std::string> literal = ipv6Literal(text.substr(1, close - 1));
    if (!literal)
      return Parsed<Authority>::failure("not an IPv6 address: '" +
                                        std::string(text.substr(0, close + 1)) + "'");
    authority.host = *literal;
    std::string_view rest = text.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return Parsed<Authority>::failure("unexpected text after ']'");
      portText = rest.substr(1);
      hasPort = true;
    }
  } else {
    std::string_view host = text;
    if (auto colon = text.find(':'); colon != std::string_view::npos) {
      host = text.substr(0, colon);
      portText = text.substr(colon + 1);
      hasPort = true;
    }
    if (!validHost(host))
      return Parsed<Authority>::failure("invalid host '" + std::string(host) + "'");
    authority.host = std::string(host);
  }
  if (hasPort) {
    auto port = parsePort(portText);
    if (!port) return Parsed<Authority>::failure(port.error());
    authority.port = *port;
  }
  return authority;
}

// The port of implicit TLS (ftps://) when the URL names none.
constexpr int32_t kImplicitTlsPort = 990;

struct ProxyKind {
  std::string_view name;
  int32_t type;
};

constexpr std::array<ProxyKind, 8> kProxyKinds = {{
    {"socks4", kivo::ftpProxySocks4},
    {"socks4a", kivo::ftpProxySocks4},
    {"socks5", kivo::ftpProxySocks5},
    {"site", kivo::ftpProxySiteHost},
    {"userlogin", kivo::ftpProxyUserLogin},
    {"user", kivo::ftpProxyUserNoLogin},
    {"open", kivo::ftpProxyOpen},
    {"pipe", kivo::ftpProxyPipe},
}};

} // namespace

Parsed<std::string> percentDecode(std::string_view text) {
  std::string decoded;
  decoded.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      bool complete = i + 2 < text.size();
      int high = complete ? hexValue(text[i + 1]) : -1;
      int low = complete ? hexValue(text[i + 2]) : -1;
      if (high < 0 || low < 0)
        return Parsed<std::string>::failure("malformed escape in '" + std::string(text) + "'");
      c = static_cast<char>(high * 16 + low);
      i += 2;
    }
    if (c == '\r' || c == '\n' || c == '\0')
      return Parsed<std::string>::failure("CR, LF or NUL in '" + std::string(text) + "'");
    decoded.push_back(c);
  }
  return decoded;
}

Parsed<FtpUrl> parseFtpUrl(std::string_view url) {
  auto parts = splitScheme(url);
  const bool implicitTls = parts && equalsIgnoringCase(parts->first, "ftps");
  if (!parts || (!implicitTls && !equalsIgnoringCase(parts->first, "ftp")))
    return Parsed<FtpUrl>::failure("not an ftp:// or ftps:// URL: '" + withoutPassword(url) + "'");
  std::string_view rest = parts->second;
  auto slash = rest.find('/');
  // "user:pa/ss@host": a password with an unencoded "/" would be taken apart as host, port and
  // path, and an error could then quote a piece of it.
  const std::string_view path = slash == std::string_view::npos ? "" : rest.substr(slash + 1);
  const std::string_view firstSegment = path.substr(0, path.find('/'));
  const std::string_view head = rest.substr(0, slash);
  if (head.find(':') != std::string_view::npos && head.find('@') == std::string_view::npos &&
      firstSegment.find('@') != std::string_view::npos)
    return Parsed<FtpUrl>::failure("the URL's password seems to hold a \"/\": write it as %2F");
  auto authority = parseAuthority(head);
  if (!authority) return Parsed<FtpUrl>::failure(authority.error());
  FtpUrl result;
  result.user = authority->user;
  result.password = authority->password;
  result.host = authority->host;
  result.implicitTls = implicitTls;
  result.port = authority->port != 0 || !implicitTls ? authority->port : kImplicitTlsPort;
  result.namesPort = authority->port != 0;
  if (slash != std::string_view::npos) {
    auto directory = percentDecode(rest.substr(slash + 1));
    if (!directory) return Parsed<FtpUrl>::failure("directory: " + directory.error());
    result.directory = *directory;
    result.namesDirectory = result.directory.empty() || result.directory.back() == '/';
    while (result.directory.size() > 1 && result.directory.back() == '/')
      result.directory.pop_back();
  }
  return result;
}

std::optional<std::pair<size_t, size_t>> passwordSpan(std::string_view text) {
  const size_t separator = text.find("://");
  if (separator == std::string_view::npos) return std::nullopt;
  const size_t colon = text.find(':', separator + 3);
  const size_t at = text.rfind('@');
  if (colon == std::string_view::npos || at == std::string_view::npos || at < colon)
    return std::nullopt;
  return std::pair{colon + 1, at};
}

Parsed<ProxyUrl> parseProxyUrl(std::string_view url) {
  auto parts = splitScheme(url);
  if (!parts)
    return Parsed<ProxyUrl>::failure("proxy must be TYPE://HOST:PORT: '" + withoutPassword(url) +
                                     "'");
  auto kind = std::find_if(kProxyKinds.begin(), kProxyKinds.end(), [&](const ProxyKind& k) {
    return equalsIgnoringCase(k.name, parts->first);
  });
  if (kind == kProxyKinds.end())
    return Parsed<ProxyUrl>::failure(
        "unknown proxy type '" + std::string(parts->first) +
        "' (socks4, socks4a, socks5, site, userlogin, user, open, pipe)");
  std::string_view rest = parts->second;
  if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  if (rest.find('/') != std::string_view::npos)
    return Parsed<ProxyUrl>::failure("a proxy URL has no path: '" + withoutPassword(url) + "'");
  auto authority = parseAuthority(rest);
  if (!authority) return Parsed<ProxyUrl>::failure("proxy: " + authority.error());
  if (authority->port == 0)
    return Parsed<ProxyUrl>::failure("proxy needs a port: '" + withoutPassword(url) + "'");
  return ProxyUrl{kind->type, authority->user.value_or(""), authority->password.value_or(""),
                  authority->host, authority->port};
}

} // namespace kivoftp
