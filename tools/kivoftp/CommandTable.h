// The commands kivoftp knows: one table with each command's argument counts, usage line, the
// checks it makes before connecting and what it runs once logged in.
#pragma once

#include "FtpSession.h"
#include "Options.h"
#include "Parsed.h"
#include "TransferNames.h"
#include "UrlParser.h"

#include <cstddef>
#include <ostream>
#include <string_view>
#include <vector>

namespace kivoftp {

inline constexpr size_t kUnlimited = static_cast<size_t>(-1);

/// One command word.
struct CommandSpec {
  std::string_view name;
  /// How many arguments it takes, the URL included.
  size_t minArguments;
  size_t maxArguments;
  std::string_view usage;
  /// Which argument is the URL (put names its local file first).
  size_t urlArgument;
  /// The checks made before connecting (local files, names) and the directory to change to;
  /// nullptr: the URL's directory, no checks.
  Parsed<TransferPlan> (*plan)(const Invocation& invocation, const FtpUrl& url);
  /// Runs the command on the logged-in session; its output goes to out. 0 or the failure.
  kivo::Status (*run)(FtpSession& session, const Invocation& invocation, const TransferPlan& job,
                      std::ostream& out);
  /// The login stays where it is and run() enters the plan's directory itself.
  bool entersDirectory = false;
};

/// Every command, in the order the usage text shows them.
const std::vector<CommandSpec>& commandTable();
/// Which of the arguments is the URL: the command's urlArgument, or for sync the one that is a URL
/// (arguments.size() when not exactly one is).
size_t urlArgumentOf(const CommandSpec& spec, const std::vector<std::string>& arguments);
/// The command of that name; nullptr when there is none.
const CommandSpec* findCommand(std::string_view name);

} // namespace kivoftp
