// Turning parsed fields into the compact record, and converting them out of the code page.
#include "listing/EntryRecord.h"

#include "common/CodePage.h"

#include <limits>

namespace kivo::listing {
namespace {

constexpr size_t kLongestSpan = std::numeric_limits<uint32_t>::max();

Span spanOf(std::string_view field, const char* base) {
  if (field.empty()) return Span();
  return Span{static_cast<uint32_t>(field.data() - base), static_cast<uint32_t>(field.size())};
}

} // namespace

bool fillRecord(const EntryFields& fields, size_t extent, ListEntry::Fields* record) {
  if (extent > kLongestSpan || fields.type.size() > 1) return false;
  const char* base = record->base;
  record->name = spanOf(fields.name, base);
  record->owner = spanOf(fields.owner, base);
  record->groupName = spanOf(fields.groupName, base);
  record->timeStamp = spanOf(fields.timeStamp, base);
  record->destination = spanOf(fields.destination, base);
  record->size = fields.size;
  record->permissions = fields.permissions;
  record->links = fields.links;
  record->hasType = !fields.type.empty();
  record->type = record->hasType ? fields.type[0] : '\0';
  record->format = static_cast<uint8_t>(fields.format);
  return true;
}

EntryFields appendConvertedFields(const EntryFields& parsed, std::string& out) {
  struct Placed {
    size_t offset = 0;
    size_t length = 0;
  } placed[std::size(kTextFields)];
  for (size_t i = 0; i < std::size(kTextFields); ++i) {
    const std::string_view field = parsed.*kTextFields[i];
    if (field.empty()) continue;
    placed[i].offset = out.size();
    appendFromCodePage(field, out);
    placed[i].length = out.size() - placed[i].offset;
  }
  EntryFields converted = parsed;
  for (size_t i = 0; i < std::size(kTextFields); ++i)
    converted.*kTextFields[i] = std::string_view(out).substr(placed[i].offset, placed[i].length);
  return converted;
}

} // namespace kivo::listing
