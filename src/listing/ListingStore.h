// A parsed listing: the code-page bytes it was parsed from and one entry per entry line, the
// entries and their records in one allocation. Every entry handed out keeps the whole store
// alive, so the store never changes once built.
#pragma once

#include "common/CodePage.h"
#include "listing/TextChunks.h"

#include <kivoftp/ListEntries.h>

#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivo::listing {

class ListingStore {
public:
  /// Parses bytes[prefixLength, end) as a listing. bytes[0, prefixLength) is the directory
  /// prefix (":" + directory + ":", code-page bytes) that the lines before the first heading
  /// receive; empty for none. utf8 tells that the code page of coding is UTF-8 and the bytes
  /// are well-formed, so that they are their own text; otherwise every text is converted from
  /// the code page of coding.
  ListingStore(std::string bytes, size_t prefixLength, bool utf8, Coding coding);
  ~ListingStore();
  ListingStore(const ListingStore&) = delete;
  ListingStore& operator=(const ListingStore&) = delete;

  /// The listing bytes (after the carried prefix).
  std::string_view text() const { return std::string_view(bytes_).substr(prefixLength_); }
  /// Number of entries.
  size_t count() const { return count_; }
  /// Entry by 0-based index (index < count()).
  ListEntry* entry(size_t index) const;
  /// The format of the last entry line, when there was one.
  std::optional<FtpFormatConstants> lastFormat() const { return lastFormat_; }
  /// ":" + directory + ":" (code-page bytes) of the last heading line, when there was one.
  const std::optional<std::string>& lastHeadingPrefix() const { return lastHeadingPrefix_; }

private:
  struct Slot;
  class Parser;
  friend class Parser;

  std::string bytes_;
  size_t prefixLength_;
  size_t count_ = 0;
  std::unique_ptr<Slot[]> slots_;
  /// Directories the records point to (one per heading, or per entry when not shared).
  std::deque<std::string_view> directories_;
  /// Converted entry texts and fields (code pages other than UTF-8).
  TextChunks chunks_{256 << 10};
  std::optional<FtpFormatConstants> lastFormat_;
  std::optional<std::string> lastHeadingPrefix_;
};

} // namespace kivo::listing
