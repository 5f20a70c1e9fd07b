// Running a program as a person at a terminal would: stdin, stdout and stderr on a new
// pseudo-terminal, so the program sees isatty() true, and what the terminal showed collected.
#pragma once

#include <string>
#include <vector>

namespace kivo::test {

/// What a program run on a terminal did.
struct TerminalResult {
  int exitCode = -1;  ///< exit status, or -1 when it did not exit normally in time
  std::string screen; ///< every byte the terminal showed: stdout, stderr and the echo
};

/// What a person types once the terminal shows a text.
struct Keystrokes {
  std::string after; ///< typed once this text has appeared (after the last step's); "" at once
  std::string typed;
  /// Typed as soon as the text shows, without waiting for the terminal to go quiet (a
  /// progress bar that keeps redrawing never does).
  bool atOnce = false;
};

/// Runs argv[0] (an absolute path) on a new pseudo-terminal that echoes what is typed (line
/// editors edit only then) but does not turn LF into CR LF, types each step's keys once its text
/// has shown, and collects the output until the program exits (killed after timeoutMs). Line
/// editors discard what was typed before they set the terminal up, so interactive input waits for
/// the prompt.
TerminalResult runOnTerminal(const std::vector<std::string>& argv,
                             const std::vector<Keystrokes>& keys = {}, int timeoutMs = 20000);

} // namespace kivo::test
