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
/// toCodePage appended to out (out keeps what it held).
void appendToCodePage(std::string_view utf8, char replacement, std::string& out);
/// fromCodePage appended to out (out keeps what it held).
void appendFromCodePage(std::string_view bytes, std::string& out);
/// True when the current code page is UTF-8 (conversions are then validation only).
bool codePageIsUtf8();

/// While one lives (and was made active), the calling thread's conversions take UTF-8 as the
/// code page: a session whose server names files in UTF-8 converts its commands, replies and
/// listings so, whatever the library-wide setting. Scopes nest.
class Utf8CodePageScope {
public:
  explicit Utf8CodePageScope(bool active);
  ~Utf8CodePageScope();
  Utf8CodePageScope(const Utf8CodePageScope&) = delete;
  Utf8CodePageScope& operator=(const Utf8CodePageScope&) = delete;

private:
  bool active_;
};

/// Sees every iconv step of the calling thread's conversions (a test seam; none by default).
class ConversionProbe {
public:
  virtual ~ConversionProbe() = default;
  /// One iconv call offered `inputLeft` input bytes and an output window of `window` bytes.
  virtual void onStep(size_t inputLeft, size_t window) = 0;
};

/// Installs a probe for the calling thread (nullptr removes it); returns the one it replaces.
ConversionProbe* setConversionProbe(ConversionProbe* probe);

} // namespace kivo
