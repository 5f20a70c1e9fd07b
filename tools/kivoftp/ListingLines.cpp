// How "kivoftp ls" prints one entry of a parsed listing.
#include "ListingLines.h"

#include <cstdio>
#include <string_view>

namespace kivoftp {

// Turns a listing entry into one output line and its decimal-coded mode into octal text.
// permissionsText first settles whether the entry tells a mode, asking hasModeFact about lines
// that are not in Unix format. Only then does it format the number.
std::string formatListingLine(const ListingLine& entry) {
  std::string size = std::to_string(entry.size);
  std::string line = entry.type.empty() ? "?" : entry.type;
  // Size "1234" gets 8 blanks; a size of 12 or more digits gets none, as the unsigned subtraction
  // would wrap.
  line += " " + std::string(size.size() < 12 ? 12 - size.size() : 0, ' ') + size + " ";
  if (!entry.timeStamp.empty()) line += entry.timeStamp + " ";
  line += entry.name;
  if (entry.type == "d") line += "/";
  if (entry.type == "l" && !entry.destination.empty()) line += " -> " + entry.destination;
  return line;
}

namespace {

char asciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The facts of a machine listing line ("fact=value;...; name") hold a UNIX.mode fact.
bool hasModeFact(const std::string& text) {
  static constexpr std::string_view kFact = "unix.mode=";
  // Facts end at the first "; ", so a file name containing "unix.mode=" is not searched.
  const size_t factsEnd = text.find("; ");
  if (factsEnd == std::string::npos) return false;
  size_t start = 0;
  while (start < factsEnd) {
    if (factsEnd - start >= kFact.size()) {
      bool same = true;
      for (size_t i = 0; i < kFact.size() && same; ++i)
        same = asciiLower(text[start + i]) == kFact[i];
      if (same) return true;
    }
    const size_t next = text.find(';', start);
    if (next == std::string::npos || next >= factsEnd) break;
    start = next + 1;
  }
  return false;
}

} // namespace

std::optional<std::string> permissionsText(bool unixFormat, int32_t permissions,
                                           const std::string& text) {
  if (!unixFormat && !hasModeFact(text)) return std::nullopt;
  // The decimal digits already read as octal: 644 prints as "0644".
  if (permissions < 0 || permissions > 7777) return std::nullopt;
  char octal[8];
  std::snprintf(octal, sizeof octal, "%04d", static_cast<int>(permissions));
  return std::string(octal);
}

} // namespace kivoftp
