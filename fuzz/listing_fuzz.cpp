// Fuzzes the listing parser through both objects: a ListEntries collection given the input
// as its Text (and appended to itself), and a ListEntry given it as one line. The first
// byte picks the code page the bytes are read in. Two differential checks: the input handed
// over as code-page bytes reads exactly as its conversion put as Text, and every entry of a
// collection reads exactly as a free-standing entry given that entry's Text.
#include "common/CodePage.h"

#include <kivoftp/CodePage.h>
#include <kivoftp/ListEntries.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

const char* const kCodePages[] = {"UTF-8", "ISO-8859-1", "SHIFT_JIS"};

void useCodePage(uint8_t selector) {
  static const char* current = "UTF-8";
  const char* wanted = kCodePages[selector % std::size(kCodePages)];
  if (wanted == current) return;
  if (kivo::failed(kivo::setCodePage(wanted))) std::abort();
  current = wanted;
}

/// Every field of an entry, as one comparable record.
struct EntryReading {
  std::string text, name, type, directory, owner, groupName, timeStamp, destination;
  int32_t permissions = 0, links = 0, size = 0, sizeHigh = 0;
  int64_t size64 = 0;
  kivo::FtpFormatConstants format = kivo::formatOther;
  bool operator==(const EntryReading&) const = default;
};

EntryReading readAll(const kivo::ListEntry& entry) {
  EntryReading r;
  entry.get_Text(&r.text);
  entry.get_Name(&r.name);
  entry.get_Type(&r.type);
  entry.get_Directory(&r.directory);
  entry.get_Owner(&r.owner);
  entry.get_GroupName(&r.groupName);
  entry.get_TimeStamp(&r.timeStamp);
  entry.get_Destination(&r.destination);
  entry.get_Permissions(&r.permissions);
  entry.get_Links(&r.links);
  entry.get_Size(&r.size);
  entry.get_SizeHigh(&r.sizeHigh);
  r.size64 = entry.size64();
  r.format = entry.format();
  if (r.type.size() > 4) std::abort();
  if (r.size != static_cast<int32_t>(r.size64 & 0x7FFFFFFF)) std::abort();
  return r;
}

/// Checks the collection's invariants and returns what every entry reads.
std::vector<EntryReading> checkCollection(const kivo::ListEntries& list) {
  int32_t count = 0;
  list.get_Count(&count);
  std::vector<std::shared_ptr<kivo::ListEntry>> entries;
  list.get__NewEnum(&entries);
  if (entries.size() != static_cast<size_t>(count)) std::abort();
  std::vector<EntryReading> readings;
  for (int32_t i = 1; i <= count; ++i) {
    std::shared_ptr<kivo::ListEntry> entry;
    if (list.Item(i, &entry) != kivo::kOk || entry != entries[static_cast<size_t>(i - 1)])
      std::abort();
    readings.push_back(readAll(*entry));
    kivo::ListEntry alone;
    alone.put_Text(readings.back().text);
    if (!(readAll(alone) == readings.back())) std::abort();
  }
  std::shared_ptr<kivo::ListEntry> none;
  if (list.Item(count + 1, &none) != kivo::kInvalidArgument || none != nullptr) std::abort();
  return readings;
}

/// Text and Format of a collection, which must agree between the two ways of filling it.
std::pair<std::string, kivo::FtpFormatConstants> summaryOf(const kivo::ListEntries& list) {
  std::pair<std::string, kivo::FtpFormatConstants> summary;
  list.get_Text(&summary.first);
  list.get_Format(&summary.second);
  return summary;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  useCodePage(data[0]);
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);

  kivo::ListEntries list;
  list.put_Text(text);
  checkCollection(list);
  list.Append(text);
  checkCollection(list);

  kivo::ListEntries asText;
  asText.put_Text(kivo::fromCodePage(text));
  kivo::ListEntries asBytes;
  asBytes.assignCodePageBytes(text);
  if (checkCollection(asText) != checkCollection(asBytes) ||
      summaryOf(asText) != summaryOf(asBytes))
    std::abort();

  kivo::ListEntry entry;
  entry.put_Text(text);
  readAll(entry);
  return 0;
}
