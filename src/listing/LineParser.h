// Parsing of one listing entry line. Every function works on bytes in the library's code
// page and returns views into the text it was given; nothing here allocates.
#pragma once

#include <kivoftp/Constants.h>

#include <cstdint>
#include <string_view>

namespace kivo::listing {

/// The fields of one entry as views into the parsed text (code-page bytes).
struct EntryFields {
  FtpFormatConstants format = formatOther;
  std::string_view name;
  std::string_view directory;
  std::string_view type;
  std::string_view owner;
  std::string_view groupName;
  std::string_view timeStamp;
  std::string_view destination;
  int32_t permissions = 0;
  int32_t links = 0;
  int64_t size = 0;
};

/// Unix when the first non-blank byte is a type letter followed by nine permission letters,
/// DOS when the line starts with a date such as 01-15-20, other otherwise.
FtpFormatConstants detectFormat(std::string_view line);

/// Decimal-coded mode of the permission letters after the type letter: rwxr-xr-x gives 755,
/// with 4000/2000/1000 added for setuid, setgid and sticky. Saturates at INT32_MAX.
int32_t permissionValue(std::string_view letters);

/// For a text ":dir:rest" sets *directory to dir and returns rest; any other text is
/// returned unchanged and *directory is left as it was.
std::string_view splitDirectoryPrefix(std::string_view text, std::string_view* directory);

/// Reads an optional sign and decimal digits up to the first other byte; 0 without digits.
/// A value beyond the 64-bit range saturates at INT64_MAX or INT64_MIN.
int64_t readInt64(std::string_view token);
/// The same reading for a 32-bit value, saturating at INT32_MAX or INT32_MIN.
int32_t readInt32(std::string_view token);

/// Fills the fields of a Unix "ls -l" line (Type, Permissions, Links, Owner, GroupName,
/// Size, TimeStamp, Name, Destination, Directory).
void parseUnixEntry(std::string_view text, EntryFields* fields);
/// Fills the fields of a DOS line (date, time, "<DIR>" or size, name).
void parseDosEntry(std::string_view text, EntryFields* fields);
/// Fills Name (up to the first CR or the end of the text) and Directory.
void parseOtherEntry(std::string_view text, EntryFields* fields);

/// The entry parse of the text after a directory prefix: detects its format and runs the
/// parser of that format on it. Directory stays empty.
EntryFields parseEntryRest(std::string_view rest);

/// The whole entry parse: skips leading blanks, splits off the directory prefix, then parses
/// the rest as parseEntryRest does.
EntryFields parseEntry(std::string_view text);

} // namespace kivo::listing
