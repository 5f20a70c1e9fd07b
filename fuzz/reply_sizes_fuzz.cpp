// Fuzzes the size readers of the 150 and 213 replies. A size is never negative, a number the
// C library reads as a non-negative 64-bit value is read the same, and the line end of a 213
// reply does not change its size.
#include "transfer/ReplySizes.h"

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

// The size by std::from_chars: blanks and a "+" skipped, 0 for anything unreadable,
// negative or beyond 63 bits.
int64_t expectedSize(std::string_view text) {
  const size_t start = text.find_first_not_of(" \t");
  if (start == std::string_view::npos) return 0;
  text.remove_prefix(start);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  int64_t value = 0;
  const std::from_chars_result read =
      std::from_chars(text.data(), text.data() + text.size(), value);
  return read.ec == std::errc() && value > 0 ? value : 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const int64_t parsed = kivo::transfer::parseSize(text);
  if (parsed != expectedSize(text)) std::abort();

  if (kivo::transfer::sizeFromOpeningReply(text) < 0) std::abort();

  const int64_t sized = kivo::transfer::sizeFromSizeReply(text);
  if (sized < 0) std::abort();
  std::string withLineEnd(text);
  withLineEnd += "\r\n";
  if (kivo::transfer::sizeFromSizeReply(withLineEnd) != sized) std::abort();
  return 0;
}
