// UTF-8 validation helpers shared by the code-page conversions.
#pragma once

#include <cstddef>
#include <string_view>

namespace kivo::utf8 {

/// Length of the character starting at text[pos] (at least 1 when pos < size). *valid
/// tells whether it is well-formed; an ill-formed run (a lead byte and the continuation
/// bytes that still fit it, or a stray byte) counts as one character.
size_t charLength(std::string_view text, size_t pos, bool* valid);
/// Position of the first ill-formed character at or after pos (the size when there is none).
size_t validRunEnd(std::string_view text, size_t pos);
/// True when the whole text is well-formed UTF-8.
bool isValid(std::string_view text);
/// The prefix of text holding at most maxChars characters.
std::string_view prefixOfChars(std::string_view text, size_t maxChars);
/// Number of characters in text.
size_t countChars(std::string_view text);

} // namespace kivo::utf8
