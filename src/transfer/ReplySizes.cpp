// Reading sizes from reply texts, with overflow and negative values taken as unknown.
#include "transfer/ReplySizes.h"

#include <limits>

namespace kivo::transfer {

int64_t parseSize(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
    ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int64_t value = 0;
  constexpr int64_t max = std::numeric_limits<int64_t>::max();
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    const int digit = text[i] - '0';
    if (value > (max - digit) / 10) return 0;
    value = value * 10 + digit;
  }
  return negative ? 0 : value;
}

int64_t sizeFromOpeningReply(std::string_view text) {
  const size_t open = text.find('(');
  if (open == std::string_view::npos) return 0;
  const size_t space = text.find(' ', open + 1);
  if (space == std::string_view::npos) return 0;
  return parseSize(text.substr(open + 1, space - open - 1));
}

int64_t sizeFromSizeReply(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
    text.remove_suffix(1);
  if (text.size() <= 3) return 0;
  return parseSize(text.substr(3));
}

} // namespace kivo::transfer
