// ListEntry: the fields of one listing line, filled by parsing its Text in the code page.
#include <kivoftp/ListEntries.h>

#include "common/CodePage.h"
#include "common/Count64.h"
#include "listing/LineParser.h"

namespace kivo {

struct ListEntry::Fields {
  std::string name;
  std::string directory;
  std::string type;
  std::string owner;
  std::string groupName;
  std::string timeStamp;
  std::string destination;
  std::string text;
  int32_t permissions = 0;
  Count64 size;
  int32_t links = 0;
  FtpFormatConstants entryFormat = formatOther;
};

namespace {

std::string fromBytes(std::string_view bytes) {
  return bytes.empty() ? std::string() : fromCodePage(bytes);
}

Status copyOut(const std::string& value, std::string* out) {
  if (out == nullptr) return kInvalidArgument;
  *out = value;
  return kOk;
}

Status copyOut(int32_t value, int32_t* out) {
  if (out == nullptr) return kInvalidArgument;
  *out = value;
  return kOk;
}

} // namespace

ListEntry::ListEntry() : fields_(std::make_unique<Fields>()) {}

ListEntry::~ListEntry() = default;

Status ListEntry::get_Name(std::string* out) const {
  return copyOut(fields_->name, out);
}

Status ListEntry::get_Type(std::string* out) const {
  return copyOut(fields_->type, out);
}

Status ListEntry::get_Permissions(int32_t* out) const {
  return copyOut(fields_->permissions, out);
}

Status ListEntry::get_Directory(std::string* out) const {
  return copyOut(fields_->directory, out);
}

Status ListEntry::get_Owner(std::string* out) const {
  return copyOut(fields_->owner, out);
}

Status ListEntry::get_GroupName(std::string* out) const {
  return copyOut(fields_->groupName, out);
}

Status ListEntry::get_Size(int32_t* out) const {
  return copyOut(fields_->size.low31(), out);
}

Status ListEntry::get_SizeHigh(int32_t* out) const {
  return copyOut(fields_->size.high(), out);
}

Status ListEntry::get_TimeStamp(std::string* out) const {
  return copyOut(fields_->timeStamp, out);
}

Status ListEntry::get_Links(int32_t* out) const {
  return copyOut(fields_->links, out);
}

Status ListEntry::get_Destination(std::string* out) const {
  return copyOut(fields_->destination, out);
}

Status ListEntry::get_Text(std::string* out) const {
  return copyOut(fields_->text, out);
}

Status ListEntry::put_Text(const std::string& text) {
  Fields fresh;
  fresh.text = text;
  if (!text.empty()) {
    const std::string bytes = toCodePage(text, kTextReplacement);
    const listing::EntryFields parsed = listing::parseEntry(bytes);
    fresh.entryFormat = parsed.format;
    fresh.name = fromBytes(parsed.name);
    fresh.directory = fromBytes(parsed.directory);
    fresh.type = fromBytes(parsed.type);
    fresh.owner = fromBytes(parsed.owner);
    fresh.groupName = fromBytes(parsed.groupName);
    fresh.timeStamp = fromBytes(parsed.timeStamp);
    fresh.destination = fromBytes(parsed.destination);
    fresh.permissions = parsed.permissions;
    fresh.size.set(parsed.size);
    fresh.links = parsed.links;
  }
  *fields_ = std::move(fresh);
  return kOk;
}

FtpFormatConstants ListEntry::format() const {
  return fields_->entryFormat;
}

int64_t ListEntry::size64() const {
  return fields_->size.value();
}

} // namespace kivo
