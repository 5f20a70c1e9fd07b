// MachineEntry: one entry of a machine listing (RFC 3659: an MLSD line, or the fact line of an
// MLST reply), "fact=value;" facts then one space and the name. Nothing here allocates; every
// text is a view into the parsed line (code-page bytes).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kivo::listing {

/// The type fact.
enum class MachineType {
  None,             ///< no type fact
  File,             ///< "file"
  Directory,        ///< "dir"
  CurrentDirectory, ///< "cdir": the listed directory itself
  ParentDirectory,  ///< "pdir": its parent
  Link,             ///< "OS.unix=slink" or "OS.unix=symlink", a target after ":" optional
  Other,            ///< any other value (a device, an OS-specific type)
};

/// The Type letter a listing entry of that type shows: "-" for a file, "d" for a directory,
/// "l" for a link, empty for the others.
std::string_view machineTypeLetter(MachineType type);

/// A modify (or create) fact: UTC, YYYYMMDDHHMMSS with optional fraction digits.
struct MachineTime {
  int32_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  /// The digits after ".", as written (empty without a fraction).
  std::string_view fraction;
};

struct MachineEntry {
  /// Everything after the space that ends the facts: blanks and ";" included.
  std::string_view name;
  MachineType type = MachineType::None;
  /// The type fact's value as written, and the target of a link when the server names it.
  std::string_view typeValue;
  std::string_view linkTarget;
  /// size, or sizd (the size a directory takes) when there is no size fact.
  std::optional<int64_t> size;
  std::optional<MachineTime> modify;
  std::string_view perm;
  std::string_view unique;
  /// UNIX.mode as a decimal-coded mode: "0755" reads 755, "4755" 4755, "0o755" 755; absent
  /// or not octal: nothing.
  std::optional<int32_t> mode;
  /// UNIX.ownername, else UNIX.owner, else UNIX.uid; the same for the group.
  std::string_view owner;
  std::string_view group;
  /// Facts the parse does not know, or whose value it could not read (they stay in the line).
  int32_t otherFacts = 0;
};

/// Parses one entry line (a trailing CR or LF is not part of the name; no leading space, as in
/// MLSD). Each fact is "name=value;" with the name in any case; the facts end at the first ";"
/// that a space follows, and the name is everything after that space. A line with no facts
/// begins with the space. False for a line without that space, with a fact without "=", or
/// with an empty name.
bool parseMachineEntry(std::string_view line, MachineEntry* out);

/// The value of the fact named name (any case) in the line, for facts the parse does not
/// interpret; nothing when the line does not hold it.
std::optional<std::string_view> machineFact(std::string_view line, std::string_view name);

/// The fact line of an MLST reply (the line that begins with a space) parsed as an entry.
bool parseMlstReply(std::string_view replyText, MachineEntry* out);

} // namespace kivo::listing
