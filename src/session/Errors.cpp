#include "common/ErrorRecord.h"
#include "session/Session.h"
#include "transport/MessageTable.h"

namespace kivo::session {

Status Session::reportError(int32_t code, const std::string& text) {
  if (code == 0) return 0;
  if (!errorEventsMuted()) fireError(code, text);
  return ::kivo::recordError(static_cast<uint32_t>(code), text);
}

Status Session::reportError(int32_t code) {
  if (code == 0) return 0;
  if (std::optional<std::string> text = transport::messageText(code))
    return reportError(code, *text);
  return recordError(code);
}

Status Session::recordError(int32_t code) {
  if (code == 0) return 0;
  const std::optional<std::string> text = transport::messageText(code);
  return ::kivo::recordError(static_cast<uint32_t>(code), text ? *text : "Unknown Error");
}

} // namespace kivo::session
