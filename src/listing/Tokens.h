// Character classes and the token walk shared by the listing line parsers. A token is a run
// of bytes up to the next space, tab, CR, LF or the end of the text.
#pragma once

#include "common/Decimal.h"

#include <cstddef>
#include <string_view>

namespace kivo::listing {

inline bool isBlank(char c) {
  return c == ' ' || c == '\t';
}

inline bool isTokenEnd(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

/// Position of the first byte at or after pos that is not a space or tab.
inline size_t skipBlanks(std::string_view text, size_t pos) {
  while (pos < text.size() && isBlank(text[pos]))
    ++pos;
  return pos;
}

/// One token of a text: [begin, end), the byte that ended it and where the walk goes on.
struct Token {
  size_t begin = 0;
  size_t end = 0;
  /// True when the end of the text ended the token (ender is then meaningless).
  bool atTextEnd = true;
  char ender = '\0';
  /// The position after the byte that ended the token (the end of the text at most).
  size_t next = 0;

  std::string_view in(std::string_view text) const { return text.substr(begin, end - begin); }
};

/// The token starting exactly at pos (empty when a token end stands there).
inline Token tokenAt(std::string_view text, size_t pos) {
  Token token;
  token.begin = pos < text.size() ? pos : text.size();
  size_t end = token.begin;
  while (end < text.size() && !isTokenEnd(text[end]))
    ++end;
  token.end = end;
  token.atTextEnd = end == text.size();
  token.ender = token.atTextEnd ? '\0' : text[end];
  token.next = token.atTextEnd ? end : end + 1;
  return token;
}

/// One step of the walk: skip blanks, then take the token that starts there.
inline Token nextToken(std::string_view text, size_t pos) {
  return tokenAt(text, skipBlanks(text, pos));
}

} // namespace kivo::listing
