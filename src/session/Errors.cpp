#include "common/ErrorRecord.h"
#include "session/CommandLine.h"
#include "session/Session.h"
#include "transport/MessageTable.h"

namespace kivo::session {

Status Session::report(const Outcome& outcome) {
  if (!outcome.failed()) return outcome.status;
  const int32_t code = static_cast<int32_t>(errorCode(outcome.status));
  switch (outcome.report) {
  case Outcome::Report::Told:
    return outcome.status;
  case Outcome::Report::RecordOnly:
    break;
  case Outcome::Report::Announce: {
    std::optional<std::string> text = outcome.text;
    if (text->empty()) text = transport::messageText(code);
    if (!text) break; // without a text: no event, "Unknown Error"
    if (!errorEventsMuted()) fireError(code, *text);
    return ::kivo::recordError(static_cast<uint32_t>(code), *text);
  }
  }
  if (!outcome.text.empty()) return ::kivo::recordError(static_cast<uint32_t>(code), outcome.text);
  const std::optional<std::string> text = transport::messageText(code);
  return ::kivo::recordError(static_cast<uint32_t>(code), text ? *text : "Unknown Error");
}

Status Session::reportError(int32_t code, const std::string& text) {
  if (code == 0) return 0;
  return report(Outcome::error(code, text));
}

Status Session::refuseLineBreaks(const std::string& text, int32_t argumentIndex) {
  if (!holdsLineBreak(text)) return 0;
  return reportError(mrInvalidParam1 + argumentIndex);
}

} // namespace kivo::session
