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
  /// The remote directory the session is in (as PWD names it), entered again after the
  /// connection was lost and made anew; "" for the login directory.
  std::string remoteDirectory;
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
  /// What the tool's command works on, from the shell's words (its options as this line sets
  /// them); the arguments handed to the runner (after a placeholder for the URL) are the words
  /// themselves.
  Parsed<TransferPlan> (*plan)(const Options& options, const std::vector<std::string>& words);
  /// The shell's own commands.
  kivo::Status (*own)(ShellState& state, const std::vector<std::string>& words, std::ostream& out);
  /// The options the command takes among its words (such as "--resume"), blank-separated.
  std::string_view flags = {};
  /// Works on this side only: needs no connection.
  bool local = false;
};

/// Every command of the shell, in the order help shows them.
const std::vector<ShellCommand>& shellCommands();
/// The shell command of that name (aliases included); nullptr when there is none.
const ShellCommand* findShellCommand(std::string_view name);

/// Runs one line; 0 or the failure (state.session.failure() tells it). Usage mistakes fail
/// with a status of their own that the failure names. A line starting with "!" runs the rest
/// with /bin/sh. A command for the server first takes in what happened while the shell
/// waited: a connection that was lost is made again (login and directory as before), and a
/// line on stderr says so.
kivo::Status runShellLine(ShellState& state, const std::string& line, std::ostream& out);

/// The shell as a command of the tool: reads lines until "quit" or the end of the input. From
/// a terminal a failure is reported and the shell goes on; Ctrl-C stops the command that runs
/// (a transfer with ABOR) or clears the line being typed, and twice within a second leaves, as
/// Ctrl-D does. Otherwise the first failure ends it unless -k. "quit", and leaving a terminal
/// session, return the status of the last command; the end of piped input returns 0 or the
/// failure that ended the shell (with -k, the last one).
kivo::Status shellCommand(FtpSession& session, const Invocation& invocation,
                          const TransferPlan& job, std::ostream& out);

} // namespace kivoftp
