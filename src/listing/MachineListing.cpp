#include "listing/MachineListing.h"

#include "common/CodePage.h"
#include "listing/EntryRecord.h"
#include "listing/MachineEntry.h"

#include <algorithm>
#include <string>

namespace kivo::listing {
namespace {

// Appends value in digits decimal digits (leading zeros; values out of range are cut).
void appendDigits(std::string& out, int32_t value, int digits) {
  char text[4];
  for (int i = digits - 1; i >= 0; --i) {
    text[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  out.append(text, static_cast<size_t>(digits));
}

// "YYYY-MM-DD HH:MM:SS", with ".fraction" when the server gave one (UTC), appended to out.
void appendTimeText(const MachineTime& time, std::string& out) {
  appendDigits(out, time.year, 4);
  out.push_back('-');
  appendDigits(out, time.month, 2);
  out.push_back('-');
  appendDigits(out, time.day, 2);
  out.push_back(' ');
  appendDigits(out, time.hour, 2);
  out.push_back(':');
  appendDigits(out, time.minute, 2);
  out.push_back(':');
  appendDigits(out, time.second, 2);
  if (!time.fraction.empty()) out.append(".").append(time.fraction);
}

// The view at the same place in copy, which begins with a copy of original.
std::string_view rebased(std::string_view view, std::string_view original, std::string_view copy) {
  if (view.empty()) return {};
  return copy.substr(static_cast<size_t>(view.data() - original.data()), view.size());
}

} // namespace

struct MachineListing::Slot {
  ListEntry::Fields record;
  ListEntry entry{&record};
};

MachineListing::MachineListing(std::string_view bytes, Coding coding) {
  slots_ = std::make_unique<Slot[]>(
      static_cast<size_t>(std::count(bytes.begin(), bytes.end(), '\n')) + 1);
  std::string parsed;
  std::string converted;
  while (!bytes.empty()) {
    const size_t end = bytes.find('\n');
    const std::string_view line = bytes.substr(0, end);
    bytes.remove_prefix(end == std::string_view::npos ? bytes.size() : end + 1);
    MachineEntry found;
    if (!parseMachineEntry(line, &found) || found.type == MachineType::CurrentDirectory ||
        found.type == MachineType::ParentDirectory)
      continue;
    // The fields as views into the line followed by the time stamp's text.
    parsed.assign(line);
    if (found.modify) appendTimeText(*found.modify, parsed);
    EntryFields fields;
    fields.name = rebased(found.name, line, parsed);
    fields.owner = rebased(found.owner, line, parsed);
    fields.groupName = rebased(found.group, line, parsed);
    fields.destination = rebased(found.linkTarget, line, parsed);
    fields.timeStamp = std::string_view(parsed).substr(line.size());
    fields.type = machineTypeLetter(found.type);
    fields.size = found.size.value_or(0);
    fields.permissions = found.mode.value_or(0);
    // Text and each field converted once out of the code page.
    converted.clear();
    appendFromCodePage(line, converted, coding);
    const size_t textLength = converted.size();
    const EntryFields texts = appendConvertedFields(fields, parsed, textLength, converted, coding);
    ListEntry::Fields& record = slots_[count_].record;
    record.base = converted.data();
    if (!fillRecord(texts, converted.size(), &record)) {
      record = ListEntry::Fields();
      continue;
    }
    record.base = texts_.keep(converted);
    record.textLength = static_cast<uint32_t>(textLength);
    ++count_;
  }
}

MachineListing::~MachineListing() = default;

ListEntry* MachineListing::entry(size_t index) const {
  return &slots_[index].entry;
}

} // namespace kivo::listing
