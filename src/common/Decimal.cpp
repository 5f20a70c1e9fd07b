#include "common/Decimal.h"

namespace kivo {

LeadingDecimal readLeadingDecimal(std::string_view text, uint64_t positiveLimit) {
  LeadingDecimal result;
  size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) result.negative = text[i++] == '-';
  const uint64_t limit = result.negative ? positiveLimit + 1 : positiveLimit;
  uint64_t magnitude = 0;
  for (; i < text.size() && isDigit(text[i]); ++i) {
    const auto digit = static_cast<uint64_t>(text[i] - '0');
    if (magnitude > (limit - digit) / 10) {
      magnitude = limit;
      result.saturated = true;
      break;
    }
    magnitude = magnitude * 10 + digit;
  }
  if (!result.negative)
    result.value = static_cast<int64_t>(magnitude);
  else
    result.value = magnitude == 0 ? 0 : -static_cast<int64_t>(magnitude - 1) - 1;
  return result;
}

} // namespace kivo
