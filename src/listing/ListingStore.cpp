// One pass over a listing's code-page bytes: lines are cut, headings tracked, and each entry
// line parsed once into the compact record of its slot. In a UTF-8 code page the fields are
// stretches of the listing itself; in any other, each field is converted once and kept in
// the store's chunks unless it converts to the very bytes it came from. An entry the compact
// record cannot describe (in UTF-8, one below a heading whose directory holds a colon; a line
// of 4 GiB; a Type that converts to more than a byte) parses its own text instead.
#include "listing/ListingStore.h"

#include "common/CodePage.h"
#include "listing/EntryRecord.h"
#include "listing/LineParser.h"
#include "listing/ListingLines.h"

#include <algorithm>

namespace kivo::listing {
namespace {

size_t countEntryLines(std::string_view text) {
  size_t count = 0;
  size_t position = 0;
  std::string_view line;
  while (nextListingLine(text, &position, &line))
    if (classifyListingLine(line) == ListingLineKind::Entry) ++count;
  return count;
}

/// The directory of ":" + directory + ":" when no other colon stands in it: the entry parse
/// of prefix + line then splits off exactly that directory and parses the line alone.
std::optional<std::string_view> simpleDirectory(std::string_view prefix) {
  if (prefix.size() < 2 || prefix.front() != ':' || prefix.find(':', 1) != prefix.size() - 1)
    return std::nullopt;
  return prefix.substr(1, prefix.size() - 2);
}

} // namespace

struct ListingStore::Slot {
  ListEntry::Fields record;
  ListEntry entry{&record};
};

class ListingStore::Parser {
public:
  Parser(ListingStore& store, bool utf8, Coding coding)
      : store_(store), utf8_(utf8), coding_(coding) {}

  void run() {
    const std::string_view carried =
        std::string_view(store_.bytes_).substr(0, store_.prefixLength_);
    if (!carried.empty()) usePrefix(carried, simpleDirectory(carried));
    const std::string_view text = store_.text();
    size_t position = 0;
    size_t index = 0;
    std::string_view line;
    std::string_view lastEntryLine;
    while (nextListingLine(text, &position, &line)) {
      switch (classifyListingLine(line)) {
      case ListingLineKind::Total:
        break;
      case ListingLineKind::Heading:
        heading(headingDirectory(line));
        break;
      case ListingLineKind::Entry:
        entry(line, store_.slots_[index++]);
        lastEntryLine = line;
        break;
      }
    }
    if (index > 0) store_.lastFormat_ = detectFormat(lastEntryLine);
  }

private:
  void heading(std::string_view directory) {
    std::string prefix;
    prefix.reserve(directory.size() + 2);
    prefix.push_back(':');
    prefix.append(directory);
    prefix.push_back(':');
    usePrefix(prefix, directory.find(':') == std::string_view::npos
                          ? std::optional<std::string_view>(directory)
                          : std::nullopt);
    store_.lastHeadingPrefix_ = prefixBytes_;
  }

  /// directory, when given, lies in the store's bytes.
  void usePrefix(std::string_view prefix, std::optional<std::string_view> directory) {
    prefixBytes_.assign(prefix);
    sharedDirectory_ = nullptr;
    if (directory.has_value()) sharedDirectory_ = &store_.directories_.emplace_back(*directory);
  }

  void entry(std::string_view line, Slot& slot) {
    const bool described =
        utf8_ ? describeInPlace(line, &slot.record) : describeConverted(line, &slot.record);
    if (described) return;
    scratch_.assign(prefixBytes_);
    scratch_.append(line);
    slot.entry.putText(fromCodePage(scratch_, coding_), coding_ == Coding::Utf8);
  }

  /// The entry's text is prefix + line and every field is a stretch of the line (or the
  /// heading's directory): so in UTF-8 with a well-formed listing, and in any code page for
  /// an entry whose conversions all gave back the very same bytes.
  bool describeInPlace(std::string_view line, ListEntry::Fields* record) {
    EntryFields fields;
    const std::string_view* directory = nullptr;
    if (prefixBytes_.empty()) {
      fields = parseEntry(line);
      if (!fields.directory.empty())
        directory = &store_.directories_.emplace_back(fields.directory);
    } else if (sharedDirectory_ != nullptr) {
      fields = parseEntryRest(line);
      directory = sharedDirectory_;
      record->prefixed = true;
    } else {
      return false;
    }
    record->base = line.data();
    if (!fillRecord(fields, line.size(), record)) return false;
    record->textLength = static_cast<uint32_t>(line.size());
    record->directory = directory;
    return true;
  }

  /// Other code pages: the entry's text is prefix + line converted, and it is parsed after
  /// converting it back, exactly as a Text put on an entry is; then each field is converted.
  bool describeConverted(std::string_view line, ListEntry::Fields* record) {
    scratch_.assign(prefixBytes_);
    scratch_.append(line);
    converted_.clear();
    appendFromCodePage(scratch_, converted_, coding_);
    const size_t textLength = converted_.size();
    reparsed_.clear();
    appendToCodePage(converted_, kTextReplacement, reparsed_, coding_);
    const EntryFields fields =
        appendConvertedFields(parseEntry(reparsed_), reparsed_, textLength, converted_, coding_);
    // Text, its round trip and every field came back as the very bytes: the line describes it.
    const bool sameBytes =
        converted_.size() == textLength && converted_ == scratch_ && reparsed_ == scratch_;
    if (sameBytes && describeInPlace(line, record)) return true;
    *record = ListEntry::Fields();
    record->base = converted_.data();
    if (!fillRecord(fields, converted_.size(), record)) return false;
    const char* kept = store_.chunks_.keep(converted_);
    record->base = kept;
    record->textLength = static_cast<uint32_t>(textLength);
    if (!fields.directory.empty())
      record->directory = keptDirectory(std::string_view(
          kept + (fields.directory.data() - converted_.data()), fields.directory.size()));
    return true;
  }

  /// The entries below one heading share their directory while its text stays the same.
  const std::string_view* keptDirectory(std::string_view directory) {
    if (store_.directories_.empty() || store_.directories_.back() != directory)
      store_.directories_.push_back(directory);
    return &store_.directories_.back();
  }

  ListingStore& store_;
  const bool utf8_;
  const Coding coding_;
  /// ":" + directory + ":" of the heading in force (code-page bytes), empty before the first.
  std::string prefixBytes_;
  /// Its directory as the records point to it, when the entry parse can take the line alone.
  const std::string_view* sharedDirectory_ = nullptr;
  std::string scratch_;
  std::string converted_;
  std::string reparsed_;
};

ListingStore::ListingStore(std::string bytes, size_t prefixLength, bool utf8, Coding coding)
    : bytes_(std::move(bytes)), prefixLength_(std::min(prefixLength, bytes_.size())) {
  count_ = countEntryLines(text());
  slots_ = std::make_unique<Slot[]>(count_);
  Parser(*this, utf8, coding).run();
}

ListingStore::~ListingStore() = default;

ListEntry* ListingStore::entry(size_t index) const {
  return &slots_[index].entry;
}

} // namespace kivo::listing
