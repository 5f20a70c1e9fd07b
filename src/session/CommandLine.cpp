#include "session/CommandLine.h"

#include "common/CodePage.h"

#include <cctype>

namespace kivo::session {
namespace {

bool verbIs(std::string_view line, std::string_view verb) {
  if (line.size() < verb.size()) return false;
  for (size_t i = 0; i < verb.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(line[i])) != verb[i]) return false;
  return line.size() == verb.size() || line[verb.size()] == ' ' || line[verb.size()] == '\r';
}

} // namespace

bool holdsLineBreak(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

bool composeCommand(std::string_view verb, std::string_view argument, std::string* line) {
  if (verb.empty() || holdsLineBreak(verb)) return false;
  const std::string converted =
      argument.empty() ? std::string() : toCodePage(argument, kCommandReplacement);
  if (holdsLineBreak(converted)) return false;
  line->reserve(verb.size() + converted.size() + 3);
  line->assign(verb);
  if (!converted.empty()) line->append(" ").append(converted);
  line->append("\r\n");
  return true;
}

bool isSecretCommand(std::string_view line) {
  return verbIs(line, "PASS") || verbIs(line, "ACCT");
}

} // namespace kivo::session
