// Where the shell's lines come from: libedit on a terminal, plain lines otherwise.
#include "LineEditor.h"

#include "ShellWords.h"

#include <editline/readline.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <iostream>

namespace kivoftp {
namespace {

// libedit's completion callbacks take no context: the one editor of the process keeps it here.
std::optional<LineEditor::Completer> activeCompleter;
std::vector<std::string> pendingMatches;
size_t nextMatch = 0;

char* generateMatch(const char*, int state) {
  if (state == 0) nextMatch = 0;
  if (nextMatch >= pendingMatches.size()) return nullptr;
  return ::strdup(pendingMatches[nextMatch++].c_str());
}

char** completeWord(const char* text, int start, int) {
  rl_attempted_completion_over = 1;
  if (!activeCompleter) return nullptr;
  auto words = splitWords(std::string_view(rl_line_buffer, static_cast<size_t>(start)));
  pendingMatches = (*activeCompleter)(words ? *words : std::vector<std::string>{}, text);
  if (pendingMatches.empty()) return nullptr;
  // A directory completed goes on with a name inside it, not with a blank.
  const bool intoDirectory = pendingMatches.size() == 1 && pendingMatches[0].back() == '/';
  rl_completion_append_character = intoDirectory ? '\0' : ' ';
  return rl_completion_matches(text, generateMatch);
}

} // namespace

LineEditor::LineEditor(Completer completer, const std::string& historyPath)
    : interactive_(::isatty(STDIN_FILENO) == 1 && ::isatty(STDOUT_FILENO) == 1) {
  if (!interactive_) return;
  activeCompleter = std::move(completer);
  rl_readline_name = "kivoftp";
  rl_attempted_completion_function = completeWord;
  // The shell handles SIGINT itself (Ctrl-C clears the line, twice leaves).
  rl_catch_signals = 0;
  using_history();
  stifle_history(static_cast<int>(kHistoryLines));
  if (historyPath.empty()) return;
  history_.emplace(historyPath);
  for (const std::string& entry : history_->load())
    add_history(entry.c_str());
}

LineEditor::~LineEditor() {
  if (!interactive_) return;
  clear_history();
  activeCompleter.reset();
}

std::optional<std::string> LineEditor::next(const std::string& prompt) {
  if (!interactive_) {
    std::string line;
    if (!std::getline(std::cin, line)) return std::nullopt;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
  }
  char* typed = ::readline(prompt.c_str());
  if (typed == nullptr) return std::nullopt;
  std::string line = typed;
  std::free(typed);
  if (line.find_first_not_of(" \t") != std::string::npos) {
    add_history(line.c_str());
    if (history_) history_->append(line);
  }
  return line;
}

} // namespace kivoftp
