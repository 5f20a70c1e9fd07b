// Where the shell's lines come from: libedit with history and completion on a terminal, plain
// lines from a pipe or a file.
#pragma once

#include "ShellHistory.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kivoftp {

/// Reads the lines of the shell from standard input.
class LineEditor {
public:
  /// The completions of the word being typed; words holds the line's words before it.
  using Completer = std::function<std::vector<std::string>(const std::vector<std::string>& words,
                                                           const std::string& prefix)>;

  /// Edits lines with libedit when standard input and output are terminals, with the history
  /// of historyPath ("" for none), which gets each line typed. libedit catches no signals: a
  /// SIGINT the caller catches ends the line being typed (next() returns none).
  LineEditor(Completer completer, const std::string& historyPath);
  ~LineEditor();
  LineEditor(const LineEditor&) = delete;
  LineEditor& operator=(const LineEditor&) = delete;

  /// True when lines are typed at a terminal (prompts, history, completion).
  bool interactive() const { return interactive_; }
  /// The next line without its line end; none at the end of the input (or when a signal
  /// interrupted the typing).
  std::optional<std::string> next(const std::string& prompt);

private:
  bool interactive_;
  std::optional<HistoryFile> history_;
};

} // namespace kivoftp
