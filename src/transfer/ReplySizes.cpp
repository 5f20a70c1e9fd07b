// Reading sizes from reply texts, with overflow and negative values taken as unknown.
#include "transfer/ReplySizes.h"

#include "common/Decimal.h"

#include <limits>

namespace kivo::transfer {

int64_t parseSize(std::string_view text) {
  const size_t start = text.find_first_not_of(" \t");
  if (start == std::string_view::npos) return 0;
  const LeadingDecimal size =
      readLeadingDecimal(text.substr(start), std::numeric_limits<int64_t>::max());
  return size.negative || size.saturated ? 0 : size.value;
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
