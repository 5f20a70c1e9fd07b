// The lines kivoftp's mget and mput print: one per file and a summary.
#include "MultiFileLines.h"

#include "ProgressLine.h"

#include <array>
#include <cstdio>

namespace kivoftp {
namespace {

struct Reason {
  std::string_view words;
  std::string_view said;
  bool skipped;
  bool unmatched;
};

// The library's words and how the tool says them.
constexpr std::array<Reason, 5> kReasons = {{
    {"Local Copy Exists, Not Retrieved", "a local copy exists", true, false},
    {"Not Found on Remote Host", "nothing matches on the server", true, true},
    {"Not Found (Local)", "nothing matches here", true, false},
    {"Not Retrieved", "not retrieved", false, false},
    {"Not Stored", "not stored", false, false},
}};

// Line ends inside a text (a server's multi-line reply) become blanks; trailing ones go.
std::string oneLine(std::string_view text) {
  std::string line;
  for (char c : text)
    if (c != '\r') line.push_back(c == '\n' ? ' ' : c);
  while (!line.empty() && line.back() == ' ')
    line.pop_back();
  return line;
}

} // namespace

FileFailure describeFailure(std::string_view text, std::string_view why) {
  FileFailure failure{std::string(text), "failed"};
  const size_t close = text.rfind("\" ");
  if (text.size() >= 3 && text.front() == '"' && close != std::string_view::npos && close != 0) {
    failure.name = text.substr(1, close - 1);
    const std::string_view words = text.substr(close + 2);
    failure.reason = words;
    for (const Reason& reason : kReasons) {
      if (words != reason.words) continue;
      failure.reason = reason.said;
      failure.skipped = reason.skipped;
      failure.unmatched = reason.unmatched;
    }
  }
  if (const std::string said = oneLine(why); !failure.skipped && !said.empty())
    failure.reason += ": " + said;
  return failure;
}

std::string transferredLine(std::string_view verb, std::string_view name, int64_t bytes) {
  return std::string(verb) + " " + std::string(name) + " (" + std::to_string(bytes) +
         (bytes == 1 ? " byte)" : " bytes)");
}

std::string failureLine(const FileFailure& failure) {
  return (failure.skipped ? "skipped " : "failed ") + failure.name + ": " + failure.reason;
}

std::string summaryLine(const MultiFileTotals& totals) {
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.1f s", totals.seconds);
  return std::to_string(totals.transferred) + " transferred, " + std::to_string(totals.skipped) +
         " skipped, " + std::to_string(totals.failed) + " failed, " +
         formatByteCount(totals.bytes) + " in " + seconds;
}

std::string sourceText(const std::vector<std::string>& patterns) {
  std::string source;
  for (const std::string& pattern : patterns) {
    if (pattern.find('"') != std::string::npos) return "";
    if (!source.empty()) source += ' ';
    const bool quoted = pattern.find_first_of(" \t") != std::string::npos;
    source += quoted ? "\"" + pattern + "\"" : pattern;
  }
  return source;
}

} // namespace kivoftp
