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

namespace {

template <typename Line>
bool compose(std::string_view verb, std::string_view argument, Line* line, Coding coding) {
  if (verb.empty() || holdsLineBreak(verb)) return false;
  line->reserve(verb.size() + argument.size() + 3);
  line->assign(verb);
  if (!argument.empty()) {
    line->push_back(' ');
    appendToCodePage(argument, kCommandReplacement, *line, coding);
    // The argument converted; a line break in it would end the line early.
    const std::string_view converted =
        std::string_view(line->data(), line->size()).substr(verb.size() + 1);
    if (holdsLineBreak(converted)) return false;
  }
  line->append("\r\n", 2);
  return true;
}

} // namespace

bool composeCommand(std::string_view verb, std::string_view argument, std::string* line,
                    Coding coding) {
  return compose(verb, argument, line, coding);
}

bool composeCommand(std::string_view verb, std::string_view argument, Secret* line, Coding coding) {
  return compose(verb, argument, line, coding);
}

bool isSecretCommand(std::string_view line) {
  return verbIs(line, "PASS") || verbIs(line, "ACCT");
}

} // namespace kivo::session
