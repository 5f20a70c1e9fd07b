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

EntryFields appendConvertedFields(const EntryFields& parsed, std::string_view parsedBytes,
                                  size_t textLength, std::string& out, Coding coding) {
  struct Placed {
    size_t offset = 0;
    size_t length = 0;
  } placed[std::size(kTextFields)];
  for (size_t i = 0; i < std::size(kTextFields); ++i) {
    const std::string_view field = parsed.*kTextFields[i];
    if (field.empty()) continue;
    const size_t start = out.size();
    appendFromCodePage(field, out, coding);
    placed[i] = {start, out.size() - start};
    // Only a field cut from the parsed bytes has an offset of its own (Type may be a literal).
    const bool inParsed = field.data() >= parsedBytes.data() &&
                          field.data() < parsedBytes.data() + parsedBytes.size();
    if (!inParsed) continue;
    const size_t own = static_cast<size_t>(field.data() - parsedBytes.data());
    if (own + placed[i].length <= textLength &&
        std::string_view(out).substr(own, placed[i].length) ==
            std::string_view(out).substr(start)) {
      out.resize(start);
      placed[i].offset = own;
    }
  }
  EntryFields converted = parsed;
  for (size_t i = 0; i < std::size(kTextFields); ++i)
    converted.*kTextFields[i] = std::string_view(out).substr(placed[i].offset, placed[i].length);
  return converted;
}

} // namespace kivo::listing
