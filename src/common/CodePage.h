// Conversions between API strings (UTF-8) and bytes in the library's code page.
#pragma once

#include "common/Secret.h"

#include <kivoftp/CodePage.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kivo {

/// Replacement for unmappable characters: "~" in command arguments, "?" elsewhere.
inline constexpr char kCommandReplacement = '~';
inline constexpr char kTextReplacement = '?';

/// The code page a conversion uses. A session passes its own for the names it sends and
/// receives: UTF-8 once its server has said that it names files so (RFC 2640), else the
/// library's. Nothing else selects it: no conversion depends on who else runs on the thread.
enum class Coding : uint8_t {
  Library, ///< the library-wide code page (setCodePage)
  Utf8,    ///< UTF-8, whatever the library-wide code page
};

/// UTF-8 text to code-page bytes; every character without a mapping (or invalid UTF-8)
/// becomes one replacement byte.
std::string toCodePage(std::string_view utf8, char replacement, Coding coding = Coding::Library);
/// Code-page bytes to UTF-8; bytes without a mapping become "?".
std::string fromCodePage(std::string_view bytes, Coding coding = Coding::Library);
/// toCodePage appended to out (out keeps what it held).
void appendToCodePage(std::string_view utf8, char replacement, std::string& out,
                      Coding coding = Coding::Library);
/// toCodePage of a secret into a secret: no copy of it is left behind.
void appendToCodePage(std::string_view utf8, char replacement, Secret& out,
                      Coding coding = Coding::Library);
/// fromCodePage appended to out (out keeps what it held).
void appendFromCodePage(std::string_view bytes, std::string& out, Coding coding = Coding::Library);
/// True when the code page of coding is UTF-8 (conversions are then validation only).
bool codePageIsUtf8(Coding coding = Coding::Library);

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
