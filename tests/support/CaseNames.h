// Readable names for the rows of table-driven tests, made from the text a row is about.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kivo::test {

/// ASCII letters and digits, whatever the locale.
inline bool isNameCharacter(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

/// Turns text into a test name: ASCII letters and digits stay, line ends, tabs, NULs, '+' and the
/// minus of a negative number are spelled out, bytes above 0x7F become their hex code, and every
/// other run of bytes becomes one '_'. Empty text is named "empty".
inline std::string caseName(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string spelled;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const bool signsANumber = (i == 0 || !isNameCharacter(text[i - 1])) && i + 1 < text.size() &&
                              text[i + 1] >= '0' && text[i + 1] <= '9';
    if (isNameCharacter(c))
      spelled += static_cast<char>(c);
    else if (c == '\r')
      spelled += "_CR_";
    else if (c == '\n')
      spelled += "_LF_";
    else if (c == '\t')
      spelled += "_TAB_";
    else if (c == '\0')
      spelled += "_NUL_";
    else if (c == '-' && signsANumber)
      spelled += "_minus";
    else if (c == '+')
      spelled += "_plus_";
    else if (c > 0x7F)
      spelled += std::string("_x") + kHex[c >> 4] + kHex[c & 0xF] + "_";
    else
      spelled += '_';
  }
  std::string name;
  for (char c : spelled)
    if (c != '_' || (!name.empty() && name.back() != '_')) name += c;
  while (!name.empty() && name.back() == '_')
    name.pop_back();
  return name.empty() ? "empty" : name;
}

/// The name of a row that is about a number: its digits, "minus" before a negative one.
inline std::string caseName(int64_t number) {
  return caseName(std::to_string(number));
}

/// The name of a row that is about a path: like caseName, with '.' and '/' spelled out, since
/// paths that differ only there are different cases.
inline std::string pathCaseName(std::string_view path) {
  std::string spelled;
  for (char c : path)
    spelled += c == '.'   ? std::string(" dot ")
               : c == '/' ? std::string(" slash ")
                          : std::string(1, c);
  return caseName(spelled);
}

} // namespace kivo::test
