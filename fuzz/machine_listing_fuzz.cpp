// Fuzzes the machine listing (MLSD) parser line by line and through a ListEntries collection.
// A line that parses is facts ending in ";" (each with "=" after a non-empty name), one space
// and a non-empty name that is the rest of the line; its numbers are in range. Every entry of
// the collection is one line of the input that parses, in order, with the name, size and type
// that line gives; the cdir and pdir lines make none.
#include "listing/MachineEntry.h"

#include <kivoftp/CodePage.h>
#include <kivoftp/ListEntries.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

using kivo::listing::MachineEntry;
using kivo::listing::MachineType;

std::string_view withoutLineEnd(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
    line.remove_suffix(1);
  return line;
}

void checkEntry(std::string_view line, const MachineEntry& entry) {
  const std::string_view bare = withoutLineEnd(line);
  if (entry.name.empty() || entry.name.size() >= bare.size()) std::abort();
  const size_t space = bare.size() - entry.name.size() - 1;
  if (bare.substr(space + 1) != entry.name || bare[space] != ' ') std::abort();
  const std::string_view facts = bare.substr(0, space);
  if (!facts.empty() && facts.back() != ';') std::abort();
  // Each fact: a non-empty name, "=", a value without ";".
  size_t start = 0;
  while (start < facts.size()) {
    const size_t end = facts.find(';', start);
    const std::string_view fact = facts.substr(start, end - start);
    const size_t equals = fact.find('=');
    if (equals == std::string_view::npos || equals == 0) std::abort();
    start = end + 1;
  }
  if (entry.size && *entry.size < 0) std::abort();
  if (entry.mode && (*entry.mode < 0 || *entry.mode > 7777)) std::abort();
  if (entry.mode)
    for (int32_t m = *entry.mode; m > 0; m /= 10)
      if (m % 10 > 7) std::abort();
  if (entry.modify) {
    const auto& t = *entry.modify;
    if (t.month < 1 || t.month > 12 || t.day < 1 || t.day > 31 || t.hour > 23 || t.minute > 59 ||
        t.second > 60)
      std::abort();
  }
  if (entry.type == MachineType::Link && !entry.linkTarget.empty() &&
      entry.typeValue.find(':') == std::string_view::npos)
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool latin1 = kivo::setCodePage("ISO-8859-1") == kivo::kOk;
  if (!latin1) std::abort();
  const std::string bytes(reinterpret_cast<const char*>(data), size);

  struct Expected {
    std::string name;
    int64_t size;
    std::string type;
  };
  std::vector<Expected> expected;
  std::string_view rest = bytes;
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    MachineEntry entry;
    if (!kivo::listing::parseMachineEntry(line, &entry)) continue;
    checkEntry(line, entry);
    if (entry.type == MachineType::CurrentDirectory || entry.type == MachineType::ParentDirectory)
      continue;
    // ISO-8859-1 maps every byte, so names read back as their UTF-8 conversion.
    std::string name;
    for (unsigned char c : entry.name) {
      if (c < 0x80) {
        name += static_cast<char>(c);
      } else {
        name += static_cast<char>(0xC0 | (c >> 6));
        name += static_cast<char>(0x80 | (c & 0x3F));
      }
    }
    expected.push_back(
        {name, entry.size.value_or(0), std::string(kivo::listing::machineTypeLetter(entry.type))});
  }

  kivo::ListEntries list;
  if (list.assignMachineListing(bytes) != kivo::kOk) std::abort();
  std::vector<std::shared_ptr<kivo::ListEntry>> entries;
  list.get__NewEnum(&entries);
  if (entries.size() != expected.size()) std::abort();
  for (size_t i = 0; i < entries.size(); ++i) {
    std::string name;
    std::string type;
    entries[i]->get_Name(&name);
    entries[i]->get_Type(&type);
    if (name != expected[i].name || type != expected[i].type ||
        entries[i]->size64() != expected[i].size)
      std::abort();
  }
  return 0;
}
