// The ~/.netrc file: login names and passwords per machine.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kivoftp {

/// One machine's entry (or the default entry) of a netrc file.
struct NetrcEntry {
  std::string login;
  std::string password;
  std::string account;
};

/// The entry for host in netrc text: the first "machine host" entry, else the "default" entry,
/// else none. Tokens are separated by blanks or newlines; a token may be double-quoted with
/// backslash escapes; no token spans a line end or a NUL; "macdef" bodies (up to an empty
/// line) are skipped.
std::optional<NetrcEntry> findNetrcEntry(std::string_view text, std::string_view host);

} // namespace kivoftp
