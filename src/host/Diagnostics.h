// Raising a set-up failure through the handler of kivoftp/Diagnostics.h.
#pragma once

#include <string>

namespace kivo::host {

/// Caption of the set-up failures.
inline constexpr const char* kFatalCaption = "Marlet Fatal Error";

/// Passes caption and text to the installed handler (stderr by default).
void showDiagnostic(const std::string& caption, const std::string& text);

} // namespace kivo::host
