// ListEntries: cuts its Text into lines and holds one ListEntry per entry line, in order.
#include <kivoftp/ListEntries.h>

#include "common/CodePage.h"
#include "listing/LineParser.h"
#include "listing/ListingLines.h"
#include "sock/PooledList.h"

namespace kivo {

namespace {

/// The collection's reference to one entry, as a list value.
using EntryRef = std::shared_ptr<ListEntry>;

constexpr size_t kEntryBlockSize = 10;

const EntryRef& entryOf(const PooledList::Node* node) {
  return *static_cast<const EntryRef*>(PooledList::valueOf(node));
}

/// ":" + directory + ":", the form entry texts below a heading begin with.
std::string prefixFor(std::string_view directory) {
  std::string prefix;
  prefix.reserve(directory.size() + 2);
  prefix.push_back(':');
  prefix.append(directory);
  prefix.push_back(':');
  return prefix;
}

} // namespace

struct ListEntries::State {
  FtpFormatConstants format = formatOther;
  PooledList entries{kEntryBlockSize};
  std::string text;
  /// ":" + directory + ":" of the last heading line seen, empty before the first.
  std::string directoryPrefix;
  /// Where the last Item lookup stopped, so that walking item by item costs one step each.
  mutable const PooledList::Node* cursorNode = nullptr;
  mutable size_t cursorIndex = 0;

  ~State() { releaseAll(); }

  void releaseAll() {
    while (!entries.isEmpty())
      delete static_cast<EntryRef*>(entries.removeHead());
    cursorNode = nullptr;
    cursorIndex = 0;
  }

  const EntryRef& entryAt(size_t index) const {
    if (cursorNode == nullptr || index < cursorIndex) {
      cursorNode = entries.head();
      cursorIndex = 0;
    }
    for (; cursorIndex < index; ++cursorIndex)
      cursorNode = PooledList::next(cursorNode);
    return entryOf(cursorNode);
  }

  void parseListing() {
    const std::string bytes = toCodePage(text, kTextReplacement);
    if (bytes.empty()) return;
    std::string prefix = toCodePage(directoryPrefix, kTextReplacement);
    size_t position = 0;
    std::string_view line;
    while (listing::nextListingLine(bytes, &position, &line)) {
      switch (listing::classifyListingLine(line)) {
      case listing::ListingLineKind::Total:
        break;
      case listing::ListingLineKind::Heading:
        prefix = prefixFor(listing::headingDirectory(line));
        directoryPrefix = fromCodePage(prefix);
        break;
      case listing::ListingLineKind::Entry:
        appendEntry(prefix, line);
        break;
      }
    }
  }

  void appendEntry(const std::string& prefix, std::string_view line) {
    format = listing::detectFormat(line);
    std::string entryText = prefix;
    entryText += line;
    auto entry = std::make_shared<ListEntry>();
    entry->put_Text(fromCodePage(entryText));
    entries.addTail(new EntryRef(std::move(entry)));
  }
};

ListEntries::ListEntries() : state_(std::make_unique<State>()) {}

ListEntries::~ListEntries() = default;

Status ListEntries::get_Text(std::string* out) const {
  if (out == nullptr) return kInvalidArgument;
  *out = state_->text;
  return kOk;
}

Status ListEntries::put_Text(const std::string& text) {
  state_->text = text;
  state_->directoryPrefix.clear();
  state_->format = formatOther;
  state_->releaseAll();
  state_->parseListing();
  return kOk;
}

Status ListEntries::get_Count(int32_t* out) const {
  if (out == nullptr) return kInvalidArgument;
  *out = static_cast<int32_t>(state_->entries.count());
  return kOk;
}

Status ListEntries::get_Format(FtpFormatConstants* out) const {
  if (out == nullptr) return kInvalidArgument;
  *out = state_->format;
  return kOk;
}

void ListEntries::setFormat(FtpFormatConstants format) {
  state_->format = format;
}

Status ListEntries::get__NewEnum(std::vector<std::shared_ptr<ListEntry>>* out) const {
  if (out == nullptr) return kInvalidArgument;
  std::vector<std::shared_ptr<ListEntry>> snapshot;
  snapshot.reserve(state_->entries.count());
  for (const PooledList::Node* node = state_->entries.head(); node != nullptr;
       node = PooledList::next(node))
    snapshot.push_back(entryOf(node));
  *out = std::move(snapshot);
  return kOk;
}

Status ListEntries::Item(const Variant& index, std::shared_ptr<ListEntry>* out) const {
  if (out == nullptr) return kInvalidArgument;
  int32_t number = 0;
  if (!index.toInt32(&number) || number < 1 ||
      static_cast<size_t>(number) > state_->entries.count())
    return kInvalidArgument;
  *out = state_->entryAt(static_cast<size_t>(number) - 1);
  return kOk;
}

Status ListEntries::Append(const std::string& listing) {
  state_->text += listing;
  state_->releaseAll();
  state_->parseListing();
  return kOk;
}

} // namespace kivo
