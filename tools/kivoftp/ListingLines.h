// How "kivoftp ls" prints one entry of a parsed listing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kivoftp {

/// The fields of a listing entry that ls shows.
struct ListingLine {
  std::string type;        ///< "d", "-", "l", ... ("" when the format has no type)
  int64_t size = 0;        ///< bytes
  std::string timeStamp;   ///< as the server wrote it
  std::string name;        ///< the entry's name
  std::string destination; ///< a link's target ("" for other entries)
};

/// "TYPE SIZE TIMESTAMP NAME": the type ("?" when unknown), the size right-aligned in 12
/// columns, the time stamp as sent; directories get a trailing "/", links " -> TARGET".
std::string formatListingLine(const ListingLine& entry);

/// The mode of an entry as an octal string ("0644", "4755"), from its decimal-coded
/// Permissions; none when the entry tells no mode: a Unix LIST line always does, a machine
/// listing line (its text) only with a UNIX.mode fact, other formats never.
std::optional<std::string> permissionsText(bool unixFormat, int32_t permissions,
                                           const std::string& text);

} // namespace kivoftp
