// Well-formedness rules of UTF-8 (shortest form, no surrogates, at most U+10FFFF).
#include "common/Utf8.h"

#include <cstdint>
#include <cstring>

namespace kivo::utf8 {
namespace {

bool isContinuation(uint8_t b) {
  return (b & 0xC0) == 0x80;
}

/// Allowed range of the second byte for a lead byte; false when the byte cannot lead.
bool secondByteRange(uint8_t lead, uint8_t* lo, uint8_t* hi, size_t* length) {
  *lo = 0x80;
  *hi = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    *length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    *length = 3;
    if (lead == 0xE0) *lo = 0xA0;
    if (lead == 0xED) *hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    *length = 4;
    if (lead == 0xF0) *lo = 0x90;
    if (lead == 0xF4) *hi = 0x8F;
  } else {
    return false;
  }
  return true;
}

/// Number of bytes at pos that agree with a well-formed sequence, and its full length.
size_t matchedPrefix(std::string_view text, size_t pos, size_t* fullLength) {
  const auto lead = static_cast<uint8_t>(text[pos]);
  if (lead < 0x80) {
    *fullLength = 1;
    return 1;
  }
  uint8_t lo = 0, hi = 0;
  if (!secondByteRange(lead, &lo, &hi, fullLength)) {
    *fullLength = 0;
    return 1;
  }
  size_t matched = 1;
  while (matched < *fullLength && pos + matched < text.size()) {
    const auto b = static_cast<uint8_t>(text[pos + matched]);
    const bool ok = matched == 1 ? (b >= lo && b <= hi) : isContinuation(b);
    if (!ok) break;
    ++matched;
  }
  return matched;
}

} // namespace

size_t charLength(std::string_view text, size_t pos, bool* valid) {
  size_t full = 0;
  const size_t matched = matchedPrefix(text, pos, &full);
  *valid = matched == full;
  return matched;
}

size_t validRunEnd(std::string_view text, size_t pos) {
  constexpr uint64_t kHighBits = 0x8080808080808080u;
  while (pos < text.size()) {
    // Plain ASCII goes eight bytes at a time; anything else is checked character by character.
    uint64_t word = 0;
    if (text.size() - pos >= sizeof word) {
      std::memcpy(&word, text.data() + pos, sizeof word);
      if ((word & kHighBits) == 0) {
        pos += sizeof word;
        continue;
      }
    }
    if (static_cast<uint8_t>(text[pos]) < 0x80) {
      ++pos;
      continue;
    }
    bool valid = false;
    const size_t length = charLength(text, pos, &valid);
    if (!valid) return pos;
    pos += length;
  }
  return text.size();
}

bool isValid(std::string_view text) {
  return validRunEnd(text, 0) == text.size();
}

std::string_view prefixOfChars(std::string_view text, size_t maxChars) {
  size_t pos = 0;
  bool valid = false;
  for (size_t n = 0; n < maxChars && pos < text.size(); ++n)
    pos += charLength(text, pos, &valid);
  return text.substr(0, pos);
}

size_t countChars(std::string_view text) {
  size_t n = 0;
  bool valid = false;
  for (size_t pos = 0; pos < text.size(); pos += charLength(text, pos, &valid))
    ++n;
  return n;
}

} // namespace kivo::utf8
