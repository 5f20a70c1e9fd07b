// ListEntry: the fields of one listing line, read from its collection's storage or, once a
// Text was put on the entry, parsed from that text in the code page.
#include <kivoftp/ListEntries.h>

#include "common/CodePage.h"
#include "common/Count64.h"
#include "common/Utf8.h"
#include "listing/EntryRecord.h"
#include "listing/LineParser.h"

namespace kivo {

struct ListEntry::View {
  listing::EntryFields fields;
  /// The entry's text, or the line after the heading prefix when prefixed is set.
  std::string_view text;
  bool prefixed = false;
};

struct ListEntry::Owned {
  /// Text exactly as put.
  std::string text;
  /// The field texts when they are not stretches of text.
  std::string fieldText;
  View view;
};

namespace {

Status copyOut(std::string_view value, std::string* out) {
  if (out == nullptr) return kInvalidArgument;
  out->assign(value);
  return kOk;
}

Status copyOut(int32_t value, int32_t* out) {
  if (out == nullptr) return kInvalidArgument;
  *out = value;
  return kOk;
}

std::string_view at(const ListEntry::Fields& record, listing::Span span) {
  return std::string_view(record.base + span.offset, span.length);
}

} // namespace

ListEntry::ListEntry() = default;

ListEntry::ListEntry(const Fields* shared) : shared_(shared) {}

ListEntry::~ListEntry() = default;

ListEntry::View ListEntry::view() const {
  if (owned_ != nullptr) return owned_->view;
  View view;
  if (shared_ == nullptr) return view;
  const Fields& record = *shared_;
  listing::EntryFields& fields = view.fields;
  fields.format = static_cast<FtpFormatConstants>(record.format);
  fields.name = at(record, record.name);
  if (record.directory != nullptr) fields.directory = *record.directory;
  if (record.hasType) fields.type = std::string_view(&record.type, 1);
  fields.owner = at(record, record.owner);
  fields.groupName = at(record, record.groupName);
  fields.timeStamp = at(record, record.timeStamp);
  fields.destination = at(record, record.destination);
  fields.permissions = record.permissions;
  fields.links = record.links;
  fields.size = record.size;
  view.text = std::string_view(record.base, record.textLength);
  view.prefixed = record.prefixed;
  return view;
}

Status ListEntry::get_Name(std::string* out) const {
  return copyOut(view().fields.name, out);
}

Status ListEntry::get_Type(std::string* out) const {
  return copyOut(view().fields.type, out);
}

Status ListEntry::get_Permissions(int32_t* out) const {
  return copyOut(view().fields.permissions, out);
}

Status ListEntry::get_Directory(std::string* out) const {
  return copyOut(view().fields.directory, out);
}

Status ListEntry::get_Owner(std::string* out) const {
  return copyOut(view().fields.owner, out);
}

Status ListEntry::get_GroupName(std::string* out) const {
  return copyOut(view().fields.groupName, out);
}

Status ListEntry::get_Size(int32_t* out) const {
  return copyOut(Count64(size64()).low31(), out);
}

Status ListEntry::get_SizeHigh(int32_t* out) const {
  return copyOut(Count64(size64()).high(), out);
}

Status ListEntry::get_TimeStamp(std::string* out) const {
  return copyOut(view().fields.timeStamp, out);
}

Status ListEntry::get_Links(int32_t* out) const {
  return copyOut(view().fields.links, out);
}

Status ListEntry::get_Destination(std::string* out) const {
  return copyOut(view().fields.destination, out);
}

Status ListEntry::get_Text(std::string* out) const {
  if (out == nullptr) return kInvalidArgument;
  const View v = view();
  if (!v.prefixed) return copyOut(v.text, out);
  out->clear();
  out->reserve(v.fields.directory.size() + 2 + v.text.size());
  out->push_back(':');
  out->append(v.fields.directory);
  out->push_back(':');
  out->append(v.text);
  return kOk;
}

Status ListEntry::put_Text(const std::string& text) {
  return putText(text, false);
}

Status ListEntry::putText(const std::string& text, bool utf8Names) {
  const Coding coding = utf8Names ? Coding::Utf8 : Coding::Library;
  auto owned = std::make_unique<Owned>();
  owned->text = text;
  owned->view.text = owned->text;
  if (!text.empty()) {
    // UTF-8 text that is already well-formed is its own code-page form: the fields are
    // stretches of it. Otherwise the fields are parsed in the code page and converted back.
    if (codePageIsUtf8(coding) && utf8::isValid(owned->text)) {
      owned->view.fields = listing::parseEntry(owned->text);
    } else {
      const std::string bytes = toCodePage(text, kTextReplacement, coding);
      owned->view.fields = listing::appendConvertedFields(listing::parseEntry(bytes), bytes, 0,
                                                          owned->fieldText, coding);
    }
  }
  shared_ = nullptr;
  owned_ = std::move(owned);
  return kOk;
}

FtpFormatConstants ListEntry::format() const {
  return view().fields.format;
}

int64_t ListEntry::size64() const {
  return view().fields.size;
}

} // namespace kivo
