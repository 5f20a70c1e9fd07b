// Fuzzes the listing parser through both objects: a ListEntries collection given the input
// as its Text (and appended to itself), and a ListEntry given it as one line. The first
// byte picks the code page the bytes are read in.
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

void readAll(const kivo::ListEntry& entry) {
  std::string text;
  int32_t number = 0;
  entry.get_Name(&text);
  entry.get_Type(&text);
  entry.get_Directory(&text);
  entry.get_Owner(&text);
  entry.get_GroupName(&text);
  entry.get_TimeStamp(&text);
  entry.get_Destination(&text);
  entry.get_Text(&text);
  entry.get_Permissions(&number);
  entry.get_Links(&number);
  entry.get_Size(&number);
  entry.get_SizeHigh(&number);
  if (entry.get_Type(&text) == kivo::kOk && text.size() > 4) std::abort();
}

void checkCollection(const kivo::ListEntries& list) {
  int32_t count = 0;
  list.get_Count(&count);
  std::vector<std::shared_ptr<kivo::ListEntry>> entries;
  list.get__NewEnum(&entries);
  if (entries.size() != static_cast<size_t>(count)) std::abort();
  for (int32_t i = 1; i <= count; ++i) {
    std::shared_ptr<kivo::ListEntry> entry;
    if (list.Item(i, &entry) != kivo::kOk || entry != entries[static_cast<size_t>(i - 1)])
      std::abort();
    readAll(*entry);
  }
  std::shared_ptr<kivo::ListEntry> none;
  if (list.Item(count + 1, &none) != kivo::kInvalidArgument || none != nullptr) std::abort();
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

  kivo::ListEntry entry;
  entry.put_Text(text);
  readAll(entry);
  return 0;
}
