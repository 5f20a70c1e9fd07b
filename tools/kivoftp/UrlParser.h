// Parsers for the URLs on kivoftp's command line: the server URL and the --proxy URL.
#pragma once

#include "Parsed.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace kivoftp {

/// ftp://[USER[:PASS]@]HOST[:PORT]/[DIR] (or ftps:// for implicit TLS), with user, password and
/// directory percent-decoded.
struct FtpUrl {
  std::optional<std::string> user;     ///< absent when the URL names none
  std::optional<std::string> password; ///< absent when the URL carries none
  std::string host;         ///< name or address (an IPv6 one without "[...]", a zone after "%")
  int32_t port = 0;         ///< 0 when the URL gives none (ftps://: 990)
  bool namesPort = false;   ///< the URL names its port
  bool implicitTls = false; ///< ftps://: TLS from the first byte
  std::string directory;    ///< "" = the login directory; else relative to it, or absolute when it
                            ///< starts with "/" (%2F)
  bool namesDirectory = true; ///< the path is empty or ends with "/" (no file name in it)
};

/// A proxy given as TYPE://[USER[:PASS]@]HOST:PORT.
struct ProxyUrl {
  int32_t type = 0; ///< FtpProxyTypeConstants value
  std::string user;
  std::string password;
  std::string host;
  int32_t port = 0;
};

/// Decodes %XX escapes; fails on a malformed escape or a decoded CR, LF or NUL, which must
/// never reach a command line on the wire.
Parsed<std::string> percentDecode(std::string_view text);
/// Parses a server URL (scheme "ftp" or "ftps", letter case ignored).
Parsed<FtpUrl> parseFtpUrl(std::string_view url);
/// Where a password may stand in text holding a URL ("SCHEME://USER:PASSWORD@HOST..."): from
/// after the first ":" that follows "://" up to the last "@"; none without both.
std::optional<std::pair<size_t, size_t>> passwordSpan(std::string_view text);
/// Parses a --proxy URL; TYPE is socks4, socks4a, socks5, site, userlogin, user, open or pipe.
Parsed<ProxyUrl> parseProxyUrl(std::string_view url);

} // namespace kivoftp
