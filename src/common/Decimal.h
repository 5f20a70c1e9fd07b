// Decimal digits, and reading a leading decimal number (an optional sign, then digits up to the
// first other byte) without ever overflowing, for the numbers that arrive in listings, replies
// and properties.
#pragma once

#include <cstdint>
#include <string_view>

namespace kivo {

/// An ASCII decimal digit (whatever the locale).
inline bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

/// A leading decimal number as read by readLeadingDecimal.
struct LeadingDecimal {
  int64_t value = 0;      ///< the number, saturated at the limit of its sign; 0 without digits
  bool negative = false;  ///< a "-" stood before the digits
  bool saturated = false; ///< the digits went beyond the limit
};

/// Reads an optional "+" or "-" and the digits after it; the magnitude stops at positiveLimit
/// (positiveLimit + 1 below zero). positiveLimit is at most INT64_MAX.
LeadingDecimal readLeadingDecimal(std::string_view text, uint64_t positiveLimit);

} // namespace kivo
