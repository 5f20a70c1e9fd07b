// VariantSink: accumulates bytes and writes them into a caller's string or byte array.
#pragma once

#include "common/CodePage.h"

#include <kivoftp/Variant.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kivo {

class VariantSink {
public:
  /// An unbound sink with an 8192-byte buffer.
  VariantSink();

  /// Binds to a string or byte array (direct or by reference) or a by-reference null (data
  /// discarded); a by-reference byte is accepted and discards too. False for other kinds.
  /// The target must stay alive until commit().
  bool bind(Variant& value, bool commitEachAppend);
  /// True while bound to a target (or to discarding).
  bool bound() const { return string_ != nullptr || array_ != nullptr || discard_; }
  /// True when bound to discarding: nothing is kept.
  bool discards() const { return discard_; }

  /// Appends bytes; the buffer grows to accumulated + n + 8192 (and at least by half) when
  /// they do not fit.
  /// Bytes for a discarding binding are dropped at once.
  void append(const uint8_t* bytes, size_t n);
  /// Appends UTF-8 text converted to the code page of coding ("?" for unmappable); a string
  /// target then reads it back in that code page.
  void appendText(std::string_view utf8, Coding coding = Coding::Library);
  /// Bytes accumulated since bind.
  size_t size() const { return length_; }
  /// Current buffer size.
  size_t capacity() const { return buffer_.size(); }

  /// Writes the target (string: converted from the code page (the library's, or that of the
  /// text appended), only when non-empty; array:
  /// replaced by exactly the bytes, only when at least one), then unbinds and empties.
  void commit();

private:
  void writeTarget();

  std::string* string_ = nullptr;
  ByteArray* array_ = nullptr;
  bool discard_ = false;
  bool commitEachAppend_ = false;
  Coding coding_ = Coding::Library;
  std::vector<uint8_t> buffer_;
  size_t length_ = 0;
};

} // namespace kivo
