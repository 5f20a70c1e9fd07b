// The line kivoftp prints when something fails.
#include "FailureMessage.h"

#include "TerminalText.h"

#include <kivoftp/Constants.h>

#include <map>

namespace kivoftp {
namespace {

// The failures of a connection or a name lookup, said briefly.
const std::map<uint32_t, const char*>& connectionWords() {
  static const std::map<uint32_t, const char*> words = {
      {kivo::mrConnectionRefused, "connection refused"},
      {kivo::mrTimeout, "no answer in time"},
      {kivo::mrHostUnreachable, "no route to host"},
      {kivo::mrNetworkUnreachable, "network unreachable"},
      {kivo::mrNetworkDown, "network is down"},
      {kivo::mrAddressNotAvailable, "address not available"},
      {kivo::mrNotConnected, "not connected"},
      {kivo::mrConnectionReset, "connection reset by the server"},
      {kivo::mrConnectionAborted, "connection aborted"},
      {kivo::mrNetworkReset, "connection broken"},
      {kivo::mrHostNotFound, "unknown host"},
      {kivo::mrTryAgain, "name lookup failed for now, try again later"},
      {kivo::mrNoRecovery, "name lookup failed"},
      {kivo::mrNoData, "the name has no address"},
  };
  return words;
}

// Line ends inside a text (a multi-line reply) become blanks; trailing ones go.
std::string oneLine(const std::string& text) {
  std::string line;
  line.reserve(text.size());
  for (char c : text) {
    if (c == '\r') continue;
    line.push_back(c == '\n' ? ' ' : c);
  }
  while (!line.empty() && line.back() == ' ')
    line.pop_back();
  return line;
}

bool isLookup(uint32_t code) {
  return code >= kivo::mrHostNotFound && code <= kivo::mrNoData;
}

} // namespace

std::string reasonText(kivo::Status status, const std::string& libraryText) {
  const uint32_t code = kivo::errorCode(status);
  if (auto words = connectionWords().find(code); words != connectionWords().end())
    return words->second;
  const std::string text = oneLine(libraryText);
  return text.empty() ? oneLine(kivo::MessageText(status)) : text;
}

ExitCode exitCodeFor(const Failure& failure) {
  if (failure.exitCode != kExitOk) return failure.exitCode;
  if (failure.status == 0) return kExitLocal;
  // A download the library found short, and a transfer the server says was cut (426), ended
  // short: not a refusal.
  if (failure.stage == Stage::Transfer && kivo::errorCode(failure.status) == kivo::mrProtocol &&
      (failure.reason.rfind("Download incomplete:", 0) == 0 || failure.reason.rfind("426", 0) == 0))
    return kExitIncomplete;
  return exitCodeFor(failure.stage, failure.status);
}

std::string failureMessage(const Failure& failure) {
  const uint32_t code = kivo::errorCode(failure.status);
  const std::string reason =
      failure.status == 0 ? oneLine(failure.reason) : reasonText(failure.status, failure.reason);
  std::string what;
  const bool connection = connectionWords().count(code) > 0;
  if (failure.stage == Stage::Connect && code != kivo::mrTimeout) {
    what = (isLookup(code) ? "cannot resolve " : "cannot connect to ") + failure.subject + ": ";
  } else if (failure.stage == Stage::Login && code == kivo::mrProtocol) {
    what = failure.subject + ": login refused: ";
  } else if (failure.stage == Stage::Transfer && connection && code != kivo::mrTimeout) {
    what = failure.subject + ": transfer cut: ";
  } else if (!failure.subject.empty()) {
    what = failure.subject + ": ";
  }
  std::string line = "kivoftp: " + what + reason;
  if (failure.status != 0) line += " (error " + std::to_string(code) + ")";
  line = escapeControls(line);
  if (!failure.note.empty()) line += "\nkivoftp: " + escapeControls(failure.note);
  return line;
}

} // namespace kivoftp
