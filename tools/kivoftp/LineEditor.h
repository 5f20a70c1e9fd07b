// Where the shell's lines come from: libedit with history and completion on a terminal, plain
// lines from a pipe or a file.
#pragma once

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

  /// Edits lines with libedit when standard input and output are terminals.
  explicit LineEditor(Completer completer);
  ~LineEditor();
  LineEditor(const LineEditor&) = delete;
  LineEditor& operator=(const LineEditor&) = delete;

  /// True when lines are typed at a terminal (prompts, history, completion).
  bool interactive() const { return interactive_; }
  /// The next line without its line end; none at the end of the input.
  std::optional<std::string> next(const std::string& prompt);

private:
  bool interactive_;
};

} // namespace kivoftp
