// MachineListing: a parsed MLSD listing as the entries of a ListEntries collection. Each
// entry line becomes one entry whose record holds its converted text and fields, every
// record and entry in one allocation and the texts in chunks; each entry handed out keeps the
// whole listing alive, so it never changes once built.
#pragma once

#include "common/CodePage.h"
#include "listing/TextChunks.h"

#include <kivoftp/ListEntries.h>

#include <cstddef>
#include <memory>
#include <string_view>

namespace kivo::listing {

class MachineListing {
public:
  /// Parses the listing bytes (in the code page of coding). Lines end at LF (a CR before it stays
  /// in Text; a last line without LF counts too); blank lines, lines that are no entry and the cdir
  /// and pdir entries (the listed directory and its parent) make no entry.
  MachineListing(std::string_view bytes, Coding coding);
  ~MachineListing();
  MachineListing(const MachineListing&) = delete;
  MachineListing& operator=(const MachineListing&) = delete;

  size_t count() const { return count_; }
  /// Entry by 0-based index (index < count()).
  ListEntry* entry(size_t index) const;

private:
  struct Slot;

  std::unique_ptr<Slot[]> slots_;
  size_t count_ = 0;
  TextChunks texts_{64 << 10};
};

} // namespace kivo::listing
