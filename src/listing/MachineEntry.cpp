#include "listing/MachineEntry.h"

#include <limits>

namespace kivo::listing {
namespace {

constexpr int64_t kLargestSize = std::numeric_limits<int64_t>::max();

// Fact names and type values are ASCII, compared in any case whatever the locale.
char asciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool sameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (asciiLower(a[i]) != asciiLower(b[i])) return false;
  return true;
}

std::string_view withoutLineEnd(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
    line.remove_suffix(1);
  return line;
}

bool allDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

std::optional<int64_t> readSize(std::string_view value) {
  if (!allDigits(value)) return std::nullopt;
  int64_t size = 0;
  for (char c : value) {
    const int digit = c - '0';
    if (size > (kLargestSize - digit) / 10) return std::nullopt;
    size = size * 10 + digit;
  }
  return size;
}

int32_t number(std::string_view digits) {
  int32_t value = 0;
  for (char c : digits)
    value = value * 10 + (c - '0');
  return value;
}

std::optional<MachineTime> readTime(std::string_view value) {
  std::string_view fraction;
  const size_t dot = value.find('.');
  if (dot != std::string_view::npos) {
    fraction = value.substr(dot + 1);
    value = value.substr(0, dot);
    if (!allDigits(fraction)) return std::nullopt;
  }
  if (value.size() != 14 || !allDigits(value)) return std::nullopt;
  MachineTime time{number(value.substr(0, 4)),
                   number(value.substr(4, 2)),
                   number(value.substr(6, 2)),
                   number(value.substr(8, 2)),
                   number(value.substr(10, 2)),
                   number(value.substr(12, 2)),
                   fraction};
  if (time.month < 1 || time.month > 12 || time.day < 1 || time.day > 31 || time.hour > 23 ||
      time.minute > 59 || time.second > 60)
    return std::nullopt;
  return time;
}

// An octal mode of up to four digits, read so that its digits stand as a decimal number.
// pyftpdlib writes the mode as Python spells octal numbers ("0o644").
std::optional<int32_t> readMode(std::string_view value) {
  if (value.size() > 2 && value[0] == '0' && (value[1] == 'o' || value[1] == 'O'))
    value.remove_prefix(2);
  while (value.size() > 1 && value.front() == '0')
    value.remove_prefix(1);
  if (value.size() > 4 || !allDigits(value)) return std::nullopt;
  for (char c : value)
    if (c > '7') return std::nullopt;
  return number(value);
}

void readType(std::string_view value, MachineEntry* out) {
  out->typeValue = value;
  const size_t colon = value.find(':');
  const std::string_view kind = value.substr(0, colon);
  if (sameName(value, "file")) {
    out->type = MachineType::File;
  } else if (sameName(value, "dir")) {
    out->type = MachineType::Directory;
  } else if (sameName(value, "cdir")) {
    out->type = MachineType::CurrentDirectory;
  } else if (sameName(value, "pdir")) {
    out->type = MachineType::ParentDirectory;
  } else if (sameName(kind, "OS.unix=slink") || sameName(kind, "OS.unix=symlink")) {
    out->type = MachineType::Link;
    if (colon != std::string_view::npos) out->linkTarget = value.substr(colon + 1);
  } else {
    out->type = MachineType::Other;
  }
}

// How strongly a fact names the owner (or the group): a name before a number.
int rankOf(std::string_view name, std::string_view byName, std::string_view byNumber,
           std::string_view byId) {
  if (sameName(name, byName)) return 3;
  if (sameName(name, byNumber)) return 2;
  return sameName(name, byId) ? 1 : 0;
}

// The facts of one line as they are read.
struct Reading {
  MachineEntry entry;
  std::optional<int64_t> directorySize;
  int ownerRank = 0;
  int groupRank = 0;

  // Takes one fact into the entry; false for a fact it does not use.
  bool take(std::string_view name, std::string_view value) {
    if (sameName(name, "type")) {
      readType(value, &entry);
      return true;
    }
    if (sameName(name, "size")) return (entry.size = readSize(value)).has_value();
    if (sameName(name, "sizd")) return (directorySize = readSize(value)).has_value();
    if (sameName(name, "modify")) return (entry.modify = readTime(value)).has_value();
    if (sameName(name, "perm")) return keep(value, &entry.perm);
    if (sameName(name, "unique")) return keep(value, &entry.unique);
    if (sameName(name, "UNIX.mode")) return (entry.mode = readMode(value)).has_value();
    if (const int rank = rankOf(name, "UNIX.ownername", "UNIX.owner", "UNIX.uid"); rank > 0)
      return rankedKeep(rank, value, &ownerRank, &entry.owner);
    if (const int rank = rankOf(name, "UNIX.groupname", "UNIX.group", "UNIX.gid"); rank > 0)
      return rankedKeep(rank, value, &groupRank, &entry.group);
    return false;
  }

  static bool keep(std::string_view value, std::string_view* field) {
    *field = value;
    return true;
  }
  static bool rankedKeep(int rank, std::string_view value, int* held, std::string_view* field) {
    if (rank > *held) {
      *held = rank;
      *field = value;
    }
    return true;
  }
};

// Walks the facts of a line: calls each(name, value) per fact, then gives the name after the
// space that ends them. False when the line has no such space or a fact has no "=".
template <typename Each>
bool walkFacts(std::string_view line, std::string_view* name, Each&& each) {
  line = withoutLineEnd(line);
  size_t position = 0;
  while (position < line.size() && line[position] != ' ') {
    const size_t end = line.find(';', position);
    if (end == std::string_view::npos) return false;
    const std::string_view fact = line.substr(position, end - position);
    const size_t equals = fact.find('=');
    if (equals == std::string_view::npos || equals == 0) return false;
    each(fact.substr(0, equals), fact.substr(equals + 1));
    position = end + 1;
  }
  if (position >= line.size()) return false;
  *name = line.substr(position + 1);
  return !name->empty();
}

} // namespace

std::string_view machineTypeLetter(MachineType type) {
  switch (type) {
  case MachineType::File:
    return "-";
  case MachineType::Directory:
    return "d";
  case MachineType::Link:
    return "l";
  default:
    return {};
  }
}

bool parseMachineEntry(std::string_view line, MachineEntry* out) {
  Reading reading;
  if (!walkFacts(line, &reading.entry.name, [&](std::string_view name, std::string_view value) {
        if (!reading.take(name, value)) ++reading.entry.otherFacts;
      }))
    return false;
  if (!reading.entry.size) reading.entry.size = reading.directorySize;
  *out = reading.entry;
  return true;
}

std::optional<std::string_view> machineFact(std::string_view line, std::string_view name) {
  std::optional<std::string_view> found;
  std::string_view ignored;
  walkFacts(line, &ignored, [&](std::string_view factName, std::string_view value) {
    if (!found && sameName(factName, name)) found = value;
  });
  return found;
}

bool parseMlstReply(std::string_view replyText, MachineEntry* out) {
  while (!replyText.empty()) {
    const size_t end = replyText.find('\n');
    const std::string_view line = replyText.substr(0, end);
    if (!line.empty() && line.front() == ' ') return parseMachineEntry(line.substr(1), out);
    if (end == std::string_view::npos) break;
    replyText.remove_prefix(end + 1);
  }
  return false;
}

} // namespace kivo::listing
