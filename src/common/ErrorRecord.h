// The calling thread's error record, set by every failing method.
#pragma once

#include <kivoftp/Status.h>

#include <cstdint>
#include <string>

namespace kivo {

/// Source of every record: the programmatic identifier of the Ftp class.
inline constexpr const char* kErrorSource = "Kivo.Ftp.1";
/// Help file named in every record.
inline constexpr const char* kErrorHelpFile = "Marlet.hlp";

/// Replaces the thread's error record with one for code and returns makeError(code).
/// Code 0 returns 0 and leaves the record as it was.
Status recordError(uint32_t code, const std::string& description);

} // namespace kivo
