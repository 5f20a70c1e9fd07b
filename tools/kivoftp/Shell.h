// kivoftp shell URL: an interactive session in the spirit of ftp(1), one command a line.
#pragma once

#include "FtpSession.h"
#include "Options.h"
#include "TransferNames.h"

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace kivoftp {

/// The session's settings and memory between the lines of a shell.
struct ShellState {
  FtpSession& session;
  Options options;                    ///< the tool's options; binary/ascii and active change them
  std::vector<std::string> lastNames; ///< the names of the last listing (tab completion)
  bool quit = false;
};

/// One command word of the shell.
struct ShellCommand {
  std::string_view name;
  size_t minArguments;
  size_t maxArguments;
  std::string_view usage;
  /// The tool's command it runs (its runner from the command table); "" for the shell's own.
  std::string_view tool;
  /// What the tool's command works on, from the shell's words; the arguments handed to the
  /// runner (after a placeholder for the URL) are the words themselves.
  Parsed<TransferPlan> (*plan)(const ShellState& state, const std::vector<std::string>& words);
  /// The shell's own commands.
  kivo::Status (*own)(ShellState& state, const std::vector<std::string>& words, std::ostream& out);
};

/// Every command of the shell, in the order help shows them.
const std::vector<ShellCommand>& shellCommands();
/// The shell command of that name (aliases included); nullptr when there is none.
const ShellCommand* findShellCommand(std::string_view name);

/// Runs one line; 0 or the failure (state.session.failure() tells it). Usage mistakes fail
/// with a status of their own that the failure names.
kivo::Status runShellLine(ShellState& state, const std::string& line, std::ostream& out);

/// The shell as a command of the tool: reads lines until "quit" or the end of the input. From
/// a terminal a failure is reported and the shell goes on; otherwise the first failure ends it
/// unless -k. Returns 0 or the failure that ended it (or, with -k, the last one).
kivo::Status shellCommand(FtpSession& session, const Invocation& invocation,
                          const TransferPlan& job, std::ostream& out);

} // namespace kivoftp
