// Diagnostics: set-up failures that an interactive host would show as a message box (a
// component that cannot be made). The library reports them through one process-wide handler.
#pragma once

#include <kivoftp/Export.h>

#include <functional>
#include <string>

namespace kivo {

/// Receives a set-up failure: a caption and a text.
using DiagnosticHandler = std::function<void(const std::string& caption, const std::string& text)>;

/// Installs the handler for every thread; an empty handler restores the default, which writes
/// "caption: text" and a line end to stderr. The handler runs on the thread that hit the
/// failure, and may be called from several threads at once.
KIVO_API void setDiagnosticHandler(DiagnosticHandler handler);

} // namespace kivo
