// ListEntries: holds its Text and the store its last parse built, with the store's entries
// in a PooledList in listing order. An entry handed out shares ownership of the store.
#include <kivoftp/ListEntries.h>

#include "common/CodePage.h"
#include "common/Utf8.h"
#include "listing/ListingStore.h"
#include "listing/MachineListing.h"
#include "sock/PooledList.h"

namespace kivo {

namespace {

constexpr size_t kEntryBlockSize = 10;

ListEntry* entryOf(const PooledList::Node* node) {
  return static_cast<ListEntry*>(PooledList::valueOf(node));
}

} // namespace

struct ListEntries::State {
  FtpFormatConstants format = formatOther;
  PooledList entries{kEntryBlockSize};
  std::shared_ptr<listing::ListingStore> store;
  /// The entries of a machine listing (MLSD), instead of a store.
  std::shared_ptr<listing::MachineListing> machine;
  /// Text, unless it is the store's own bytes (when its code-page form is the same bytes).
  std::string text;
  bool textIsStored = false;
  /// ":" + directory + ":" of the last heading line seen, empty before the first.
  std::string directoryPrefix;
  /// Where the last Item lookup stopped, so that walking item by item costs one step each.
  mutable const PooledList::Node* cursorNode = nullptr;
  mutable size_t cursorIndex = 0;

  std::string_view currentText() const {
    if (textIsStored) return store->text();
    return text;
  }

  std::shared_ptr<ListEntry> shared(ListEntry* entry) const {
    if (machine) return std::shared_ptr<ListEntry>(machine, entry);
    return std::shared_ptr<ListEntry>(store, entry);
  }

  void releaseAll() {
    entries.removeAll();
    store.reset();
    machine.reset();
    cursorNode = nullptr;
    cursorIndex = 0;
  }

  void resetForNewText() {
    directoryPrefix.clear();
    format = formatOther;
    releaseAll();
  }

  ListEntry* entryAt(size_t index) const {
    if (cursorNode == nullptr || index < cursorIndex) {
      cursorNode = entries.head();
      cursorIndex = 0;
    }
    for (; cursorIndex < index; ++cursorIndex)
      cursorNode = PooledList::next(cursorNode);
    return entryOf(cursorNode);
  }

  /// Text := head + tail, parsed with the directory prefix in force, in the code page of coding.
  void setText(std::string_view head, std::string_view tail, Coding coding) {
    const std::string prefix = directoryPrefix.empty()
                                   ? std::string()
                                   : toCodePage(directoryPrefix, kTextReplacement, coding);
    if (codePageIsUtf8(coding)) {
      // The bytes to parse are the prefix and the text, built once; text that is already
      // well-formed is kept only there.
      std::string bytes;
      bytes.reserve(prefix.size() + head.size() + tail.size());
      bytes.append(prefix).append(head).append(tail);
      const std::string_view newText = std::string_view(bytes).substr(prefix.size());
      if (utf8::isValid(newText))
        return parse(std::string(), true, std::move(bytes), prefix.size(), true, coding);
      std::string kept(newText);
      bytes.resize(prefix.size());
      appendToCodePage(kept, kTextReplacement, bytes, coding);
      return parse(std::move(kept), false, std::move(bytes), prefix.size(), true, coding);
    }
    std::string kept;
    kept.reserve(head.size() + tail.size());
    kept.append(head).append(tail);
    std::string bytes = prefix;
    appendToCodePage(kept, kTextReplacement, bytes, coding);
    // Text whose code-page form is the very same bytes is kept only once.
    const bool same = std::string_view(bytes).substr(prefix.size()) == kept;
    if (same) std::string().swap(kept);
    parse(std::move(kept), same, std::move(bytes), prefix.size(), false, coding);
  }

  /// Replaces the entries by those of bytes (prefixLength bytes of carried prefix first).
  /// stored: the bytes after the prefix are Text itself; utf8: they are well-formed UTF-8 in
  /// a UTF-8 code page.
  void parse(std::string newText, bool stored, std::string bytes, size_t prefixLength, bool utf8,
             Coding coding) {
    releaseAll();
    text = std::move(newText);
    textIsStored = stored;
    store = std::make_shared<listing::ListingStore>(std::move(bytes), prefixLength, utf8, coding);
    if (store->lastFormat().has_value()) format = *store->lastFormat();
    if (store->lastHeadingPrefix().has_value())
      directoryPrefix = fromCodePage(*store->lastHeadingPrefix(), coding);
    for (size_t i = 0; i < store->count(); ++i)
      entries.addTail(store->entry(i));
  }
};

ListEntries::ListEntries() : state_(std::make_unique<State>()) {}

ListEntries::~ListEntries() = default;

Status ListEntries::get_Text(std::string* out) const {
  if (out == nullptr) return kInvalidArgument;
  out->assign(state_->currentText());
  return kOk;
}

Status ListEntries::put_Text(const std::string& text) {
  state_->resetForNewText();
  state_->setText(text, {}, Coding::Library);
  return kOk;
}

Status ListEntries::assignCodePageBytes(std::string bytes, bool utf8Names) {
  const Coding coding = utf8Names ? Coding::Utf8 : Coding::Library;
  state_->resetForNewText();
  if (codePageIsUtf8(coding) && utf8::isValid(bytes))
    state_->parse(std::string(), true, std::move(bytes), 0, true, coding);
  else
    state_->setText(fromCodePage(bytes, coding), {}, coding);
  return kOk;
}

Status ListEntries::assignMachineListing(std::string bytes, bool utf8Names) {
  const Coding coding = utf8Names ? Coding::Utf8 : Coding::Library;
  state_->resetForNewText();
  state_->machine = std::make_shared<listing::MachineListing>(bytes, coding);
  state_->text = fromCodePage(bytes, coding);
  state_->textIsStored = false;
  for (size_t i = 0; i < state_->machine->count(); ++i)
    state_->entries.addTail(state_->machine->entry(i));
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
    snapshot.push_back(state_->shared(entryOf(node)));
  *out = std::move(snapshot);
  return kOk;
}

Status ListEntries::Item(const Variant& index, std::shared_ptr<ListEntry>* out) const {
  if (out == nullptr) return kInvalidArgument;
  int32_t number = 0;
  if (!index.toInt32(&number) || number < 1 ||
      static_cast<size_t>(number) > state_->entries.count())
    return kInvalidArgument;
  *out = state_->shared(state_->entryAt(static_cast<size_t>(number) - 1));
  return kOk;
}

Status ListEntries::Append(const std::string& listing) {
  state_->setText(state_->currentText(), listing, Coding::Library);
  return kOk;
}

} // namespace kivo
