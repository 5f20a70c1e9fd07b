// Status results and the calling thread's error record.
#pragma once

#include <kivoftp/Export.h>

#include <cstdint>
#include <string>

namespace kivo {

/// Result of every operation: 0 is success; the library's own errors are 0x800A0000 + code.
using Status = uint32_t;

inline constexpr Status kOk = 0;
/// The generic invalid-argument result (returned by ListEntries::Item for a bad index).
inline constexpr Status kInvalidArgument = 0x80070057u;

/// Builds the failure result for an error code of ErrorConstants.
constexpr Status makeError(uint32_t code) {
  return code == 0 ? 0 : 0x800A0000u + code;
}
/// A status fails when its low 16 bits are not 0.
constexpr bool failed(Status status) {
  return (status & 0xFFFFu) != 0;
}
/// The ErrorConstants code carried in a status (its low 16 bits).
constexpr uint32_t errorCode(Status status) {
  return status & 0xFFFFu;
}

/// Description of the last failure on this thread.
struct ErrorInfo {
  std::string source;       ///< "Kivo.Ftp.1"
  std::string description;  ///< message text of the error
  std::string helpFile;     ///< "Marlet.hlp"
  uint32_t helpContext = 0; ///< the error code itself
};

/// Copies the calling thread's current error record; false when none was recorded.
KIVO_API bool GetErrorInfo(ErrorInfo* out);
/// Forgets the calling thread's error record.
KIVO_API void ClearErrorInfo();

/// The message text of a status, as the library's error records word it: "" for success, the
/// text of the library's message table for its own codes (a server's refusal, 11101, reads
/// "A error occured in the protocol."), "Unknown Error" for anything else. Useful where no
/// error record was left, as after a failed connection.
KIVO_API std::string MessageText(Status status);

} // namespace kivo
