// Conversions between API strings (UTF-8) and bytes in the library's code page.
#pragma once

#include <kivoftp/CodePage.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kivo {

/// Replacement for unmappable characters: "~" in command arguments, "?" elsewhere.
inline constexpr char kCommandReplacement = '~';
inline constexpr char kTextReplacement = '?';

/// UTF-8 text to code-page bytes; every character without a mapping (or invalid UTF-8)
/// becomes one replacement byte.
std::string toCodePage(std::string_view utf8, char replacement);
/// Code-page bytes to UTF-8; bytes without a mapping become "?".
std::string fromCodePage(std::string_view bytes);
/// True when the current code page is UTF-8 (conversions are then validation only).
bool codePageIsUtf8();

} // namespace kivo
