// The shell's history between sessions: one line per entry in a file of the XDG state
// directory ($XDG_STATE_HOME/kivoftp/history), readable by its owner only.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kivoftp {

/// The lines a history file keeps at most; older ones go when it is read.
inline constexpr size_t kHistoryLines = 1000;

/// A line worth keeping for later sessions: not blank, and not a raw PASS or ACCT (quote or
/// site), whose argument is a secret.
bool keptInHistory(const std::string& line);

/// The entries of a history file's text: its lines (without CR), blank ones dropped, the last
/// limit of them.
std::vector<std::string> historyEntries(std::string_view text, size_t limit);

/// The history file of one shell.
class HistoryFile {
public:
  /// The file at path; nothing is read or written yet.
  explicit HistoryFile(std::string path) : path_(std::move(path)) {}

  /// The entries the file holds (none when there is no file). A file grown past kHistoryLines
  /// is written anew with the last of them.
  std::vector<std::string> load();
  /// Appends the line when it is kept, making the file (0600) and its directories (0700) when
  /// missing; a file that cannot be written is left alone.
  void append(const std::string& line);

private:
  std::string path_;
};

} // namespace kivoftp
