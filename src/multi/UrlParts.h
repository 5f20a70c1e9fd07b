// Splitting an "ftp://" URL into the parts Get and Put log in and transfer with.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kivo::multi {

/// The parts of a URL; an empty string stands for an absent part.
struct UrlParts {
  std::string scheme;
  std::string user;
  std::string password;
  std::string host;
  int32_t port = 0;
  std::string path;  ///< after the "/" that ends host or port, without it
  std::string query; ///< from "?" to the end
};

/// Splits scheme://user:password@host:port/path?query, every piece optional, taking the text as
/// it stands (no percent-decoding). Each delimiter is the first one from where the parse has
/// come, so an "@" or ":" in the path is still taken as a delimiter; a second "@" before the
/// host belongs to the password.
UrlParts splitUrl(std::string_view url);

/// The scheme is "ftps" (letter case ignored): implicit TLS.
bool namesImplicitTls(const UrlParts& parts);
/// The port to log in to: the URL's; without one 990 for implicit TLS, else 0 (Login's 21).
int32_t loginPort(const UrlParts& parts);

} // namespace kivo::multi
