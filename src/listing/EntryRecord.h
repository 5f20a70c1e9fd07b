// The compact form of one entry inside a parsed listing: where its text lies and its fields as
// stretches of that text (or of its converted fields), with the numbers beside them.
#pragma once

#include "common/CodePage.h"

#include <kivoftp/ListEntries.h>

#include "listing/LineParser.h"

#include <cstdint>
#include <string_view>

namespace kivo::listing {

/// A stretch of an entry's storage, counted from the entry's base.
struct Span {
  uint32_t offset = 0;
  uint32_t length = 0;
};

} // namespace kivo::listing

namespace kivo {

struct ListEntry::Fields {
  /// The entry's text; every span counts from here.
  const char* base = nullptr;
  /// Directory (none: empty). Kept by the listing, shared by the entries below one heading.
  const std::string_view* directory = nullptr;
  listing::Span name;
  listing::Span owner;
  listing::Span groupName;
  listing::Span timeStamp;
  listing::Span destination;
  int64_t size = 0;
  uint32_t textLength = 0;
  int32_t permissions = 0;
  int32_t links = 0;
  /// Type is this one byte when hasType is set, else empty.
  char type = 0;
  bool hasType = false;
  /// Text is ":" + Directory + ":" + the text at base (an entry below a heading).
  bool prefixed = false;
  uint8_t format = formatOther;
};

} // namespace kivo

namespace kivo::listing {

/// Sets the spans, numbers, Type and format of *record from parsed fields whose text fields lie
/// in [record->base, record->base + extent). False, leaving the record unusable, when the
/// stretch is too long for a span or Type is longer than one byte.
bool fillRecord(const EntryFields& fields, size_t extent, ListEntry::Fields* record);

/// The text fields of EntryFields, for walks over all of them.
inline constexpr std::string_view EntryFields::*kTextFields[] = {
    &EntryFields::name,      &EntryFields::directory, &EntryFields::type,       &EntryFields::owner,
    &EntryFields::groupName, &EntryFields::timeStamp, &EntryFields::destination};

/// parsed (views into parsedBytes, code-page bytes) with every text field converted from the
/// code page of coding, one conversion per field, and appended to out. out may begin with the
/// entry's converted text (textLength bytes): a field whose conversion stands there at the field's
/// own offset points there instead of taking room. The returned views point into out and
/// last while out is left unchanged.
EntryFields appendConvertedFields(const EntryFields& parsed, std::string_view parsedBytes,
                                  size_t textLength, std::string& out, Coding coding);

} // namespace kivo::listing
