// kivoftp shell URL: an interactive session, one command a line.
#include "Shell.h"

#include "CommandTable.h"
#include "Commands.h"
#include "Interrupts.h"
#include "LineEditor.h"
#include "LocalCompletion.h"
#include "LocalFiles.h"
#include "PathForms.h"
#include "ShellLocal.h"
#include "ShellWords.h"
#include "TerminalText.h"
#include "XdgPaths.h"

#include <kivoftp/Constants.h>
#include <kivoftp/EventLoop.h>

#include <unistd.h>

#include <algorithm>
#include <functional>
#include <iostream>
#include <map>
#include <optional>

namespace kivoftp {
namespace {

using Words = std::vector<std::string>;

Parsed<TransferPlan> namesPlan(const Options&, const Words& words) {
  TransferPlan plan;
  plan.names = words;
  return plan;
}

Parsed<TransferPlan> getPlan(const Options& options, const Words& words) {
  const std::string& remote = words.at(0);
  std::string local;
  if (words.size() > 1) {
    local = words[1];
  } else {
    auto name = localNameFor(splitRemotePath(remote).name);
    if (!name) return Parsed<TransferPlan>::failure(name.error());
    local = *name;
  }
  if (local != "-" && isDirectory(local)) {
    auto name = localNameFor(splitRemotePath(remote).name);
    if (!name) return Parsed<TransferPlan>::failure(name.error());
    local += (local.back() == '/' ? "" : "/") + *name;
  }
  if (local != "-") {
    if (std::string refused = checkCanCreate(local); !refused.empty())
      return Parsed<TransferPlan>::failure(refused, kExitLocal);
    if (!options.ascii && namesTerminal(local))
      return Parsed<TransferPlan>::failure("refusing to write binary data to the terminal " +
                                               local + "; give - to do it anyway",
                                           kExitUsage);
  }
  TransferPlan plan{"", remote, local, {}};
  plan.followLinks = words.size() > 1;
  return plan;
}

Parsed<TransferPlan> putPlan(const Options&, const Words& words) {
  const std::string& local = words.at(0);
  if (local == "-") return Parsed<TransferPlan>::failure("the shell reads its commands from stdin");
  if (std::string refused = checkCanRead(local); !refused.empty())
    return Parsed<TransferPlan>::failure(refused, kExitLocal);
  std::string remote = words.size() > 1 ? words[1] : splitRemotePath(local).name;
  if (remote.empty() || remote == "." || remote == "..")
    return Parsed<TransferPlan>::failure("'" + local + "' names no file to upload");
  return TransferPlan{"", remote, local, {}};
}

// Where the session is after a change of directory, for a later reconnection: as PWD names
// it, else the path as given (relative to where it was).
void learnDirectory(ShellState& state, const std::string& changedTo) {
  std::string directory;
  if (!kivo::failed(state.session.printDirectory(&directory))) {
    state.remoteDirectory = directory;
  } else if (!changedTo.empty() && changedTo.front() == '/') {
    state.remoteDirectory = changedTo;
  } else if (!state.remoteDirectory.empty()) {
    state.remoteDirectory += (state.remoteDirectory.back() == '/' ? "" : "/") + changedTo;
  } else {
    state.remoteDirectory = changedTo;
  }
}

kivo::Status changeDirectory(ShellState& state, const Words& words, std::ostream&) {
  if (auto status = state.session.changeDirectory(words.at(0)); kivo::failed(status)) return status;
  learnDirectory(state, words.at(0));
  return 0;
}

std::string upperCase(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

// "site ARGS" is the raw command "SITE ARGS"; "quote WORDS" sends the words as one line. A raw
// change of directory moves the session as cd does.
kivo::Status sendRaw(ShellState& state, const std::string& line, std::ostream& out) {
  if (auto status = rawCommand(state.session, line, out); kivo::failed(status)) return status;
  const size_t blank = line.find(' ');
  const std::string verb = upperCase(line.substr(0, blank));
  if (verb == "CWD" || verb == "XCWD")
    learnDirectory(state, blank == std::string::npos ? "" : line.substr(blank + 1));
  else if (verb == "CDUP" || verb == "XCUP")
    learnDirectory(state, "..");
  return 0;
}

std::string joined(const Words& words) {
  std::string line;
  for (const std::string& word : words)
    line += (line.empty() ? "" : " ") + word;
  return line;
}

kivo::Status quote(ShellState& state, const Words& words, std::ostream& out) {
  return sendRaw(state, joined(words), out);
}

kivo::Status site(ShellState& state, const Words& words, std::ostream& out) {
  return sendRaw(state, "SITE " + joined(words), out);
}

kivo::Status binary(ShellState& state, const Words&, std::ostream& out) {
  state.options.ascii = false;
  state.options.binary = true;
  if (!state.options.quiet) out << "transfers in binary type\n";
  return 0;
}

kivo::Status ascii(ShellState& state, const Words&, std::ostream& out) {
  state.options.ascii = true;
  state.options.binary = false;
  if (!state.options.quiet) out << "transfers in ASCII type (local line ends)\n";
  return 0;
}

kivo::Status passive(ShellState& state, const Words&, std::ostream& out) {
  state.options.active = false;
  if (!state.options.quiet) out << "data connections by PASV\n";
  return 0;
}

kivo::Status active(ShellState& state, const Words&, std::ostream& out) {
  state.options.active = true;
  if (!state.options.quiet) out << "data connections by PORT\n";
  return 0;
}

kivo::Status help(ShellState&, const Words& words, std::ostream& out) {
  for (const ShellCommand& command : shellCommands())
    if (words.empty() || words[0] == command.name) out << "  " << command.usage << "\n";
  if (words.empty() || words[0] == "!")
    out << "  !COMMAND              run COMMAND with /bin/sh (! alone: a shell)\n";
  return 0;
}

kivo::Status localDirectory(ShellState& state, const Words& words, std::ostream& out) {
  return changeLocalDirectory(state.session, words, state.options.quiet, out);
}

kivo::Status showLocalDirectory(ShellState& state, const Words&, std::ostream& out) {
  return printLocalDirectory(state.session, out);
}

kivo::Status quit(ShellState& state, const Words&, std::ostream&) {
  state.quit = true;
  return 0;
}

// The names of the listing just fetched, kept for completion.
void rememberListing(ShellState& state) {
  std::shared_ptr<kivo::ListEntries> listing;
  if (kivo::failed(state.session.ftp().get_Listing(&listing)) || !listing) return;
  std::vector<std::shared_ptr<kivo::ListEntry>> entries;
  listing->get__NewEnum(&entries);
  state.lastNames.clear();
  for (const auto& entry : entries) {
    std::string name;
    entry->get_Name(&name);
    std::string type;
    entry->get_Type(&type);
    state.lastNames.push_back(type == "d" ? name + "/" : name);
  }
}

kivo::Status usageFailure(ShellState& state, const std::string& text, ExitCode exitCode) {
  return state.session.refuse(Stage::Local, "", kLocalProblem, text,
                              exitCode == kExitOk ? kExitUsage : exitCode);
}

// TAB: command names first; then local names where the command takes a local one (put's
// file, mput's patterns, lcd's directory, get's target, a !command's words), else the names of
// the last listing.
Words completeLine(const ShellState& state, const Words& words, const std::string& prefix) {
  if (words.empty()) {
    Words names;
    for (const ShellCommand& command : shellCommands())
      names.emplace_back(command.name);
    return completions(prefix, names);
  }
  const std::string& name = words.front();
  const size_t position = static_cast<size_t>(std::count_if(
      words.begin() + 1, words.end(), [](const std::string& w) { return w.rfind("--", 0) != 0; }));
  const bool local = (!name.empty() && name.front() == '!') || name == "lcd" || name == "mput" ||
                     (name == "put" && position == 0) ||
                     ((name == "get" || name == "reget") && position == 1);
  Words matches;
  for (const std::string& match :
       local ? localCompletions(prefix, name == "lcd") : completions(prefix, state.lastNames))
    matches.push_back(quotedWord(match));
  return matches;
}

// The options a command takes among its words ("--resume"), set on options and taken out of
// the words; "--" ends them, so a name may start with "--". "" or what is wrong.
std::string takeFlags(const ShellCommand& command, Words& words, Options& options) {
  static const std::map<std::string, bool Options::*, std::less<>> kFlags = {
      {"--resume", &Options::resume},
      {"--verify", &Options::verify},
      {"--append", &Options::append},
      {"--unique", &Options::unique},
      {"--no-verify", &Options::noVerify}};
  Words names;
  bool ended = false;
  for (const std::string& word : words) {
    if (ended || word.size() < 2 || word.compare(0, 2, "--") != 0) {
      names.push_back(word);
      continue;
    }
    if (word == "--") {
      ended = true;
      continue;
    }
    const auto flag = kFlags.find(word);
    const std::string taken = " " + std::string(command.flags) + " ";
    if (flag == kFlags.end() || taken.find(" " + word + " ") == std::string::npos)
      return std::string(command.name) + " takes " + std::string(command.flags) + ", not " + word +
             " (-- before a name that starts with --)";
    options.*(flag->second) = true;
  }
  words = names;
  return "";
}

// A command for the server: a connection lost while the shell waited (the server's idle
// time-out, a 421, a reset) is made again first, in the directory the session was in.
kivo::Status ensureConnected(ShellState& state) {
  FtpSession& session = state.session;
  if (session.connected()) return 0;
  const std::string why = session.lostReason();
  const std::string lost = "the connection to " + session.endpoint() + " was lost" +
                           (why.empty() ? "" : " (" + why + ")");
  if (auto status = session.reopen(state.remoteDirectory); kivo::failed(status)) {
    session.noteFailure(lost + "; the next command tries again");
    if (session.connected()) state.remoteDirectory.clear();
    return status;
  }
  if (!state.options.quiet)
    std::cerr << "kivoftp: "
              << escapeControls(
                     lost + "; logged in again" +
                     (state.remoteDirectory.empty() ? "" : " and back in " + state.remoteDirectory))
              << "\n"
              << std::flush;
  return 0;
}

} // namespace

const std::vector<ShellCommand>& shellCommands() {
  static const std::vector<ShellCommand> table = {
      {"ls", 0, 1, "ls [DIR]              list a directory (names complete with TAB after it)",
       "ls", namesPlan, nullptr},
      {"cd", 1, 1, "cd DIR                change the remote directory", "", nullptr,
       changeDirectory},
      {"pwd", 0, 0, "pwd                   print the remote directory", "pwd", namesPlan, nullptr},
      {"get", 1, 2,
       "get NAME [LOCAL|-]    download a file (- = the terminal); --resume continues LOCAL, "
       "--verify compares it",
       "get", getPlan, nullptr, "--resume --verify"},
      {"reget", 1, 2, "reget NAME [LOCAL]    get --resume: continue a partial download", "get",
       getPlan, nullptr, "--verify"},
      {"put", 1, 2,
       "put FILE [NAME]       upload a file; --resume, --append or --unique, --verify or "
       "--no-verify",
       "put", putPlan, nullptr, "--resume --append --unique --verify --no-verify"},
      {"mget", 1, kUnlimited, "mget PATTERN...       download the matching files (* = the tree)",
       "mget", namesPlan, nullptr},
      {"mput", 1, kUnlimited, "mput PATTERN...       upload the matching files (* = the tree)",
       "mput", namesPlan, nullptr},
      {"rm", 1, kUnlimited, "rm NAME...            delete files", "rm", namesPlan, nullptr},
      {"mkdir", 1, kUnlimited, "mkdir [-p] DIR...     make directories", "mkdir", namesPlan,
       nullptr},
      {"rmdir", 1, kUnlimited, "rmdir DIR...          remove directories", "rmdir", namesPlan,
       nullptr},
      {"mv", 2, 2, "mv FROM TO            rename", "mv", namesPlan, nullptr},
      {"quote", 1, kUnlimited, "quote COMMAND...      send a raw command, print its reply", "",
       nullptr, quote},
      {"site", 1, kUnlimited, "site ARGUMENTS...     send SITE ARGUMENTS, print its reply", "",
       nullptr, site},
      {"lcd", 0, 1, "lcd [DIR]             change the local directory (none, ~: the home one)", "",
       nullptr, localDirectory, "", true},
      {"lpwd", 0, 0, "lpwd                  print the local directory", "", nullptr,
       showLocalDirectory, "", true},
      {"binary", 0, 0, "binary                transfers in binary type (the default)", "", nullptr,
       binary, "", true},
      {"ascii", 0, 0, "ascii                 transfers in ASCII type, local line ends", "", nullptr,
       ascii, "", true},
      {"passive", 0, 0, "passive               data connections by PASV (the default)", "", nullptr,
       passive, "", true},
      {"active", 0, 0, "active                data connections by PORT", "", nullptr, active, "",
       true},
      {"help", 0, 1, "help [COMMAND]        this list", "", nullptr, help, "", true},
      {"quit", 0, 0,
       "quit                  log out and leave with the last command's status (also: exit, "
       "bye, Ctrl-D)",
       "", nullptr, quit, "", true},
  };
  return table;
}

const ShellCommand* findShellCommand(std::string_view name) {
  if (name == "exit" || name == "bye") name = "quit";
  if (name == "dir") name = "ls";
  const auto& table = shellCommands();
  auto found = std::find_if(table.begin(), table.end(),
                            [&](const ShellCommand& command) { return command.name == name; });
  return found == table.end() ? nullptr : &*found;
}

kivo::Status runShellLine(ShellState& state, const std::string& line, std::ostream& out) {
  if (const size_t first = line.find_first_not_of(" \t");
      first != std::string::npos && line[first] == '!')
    return runLocalCommand(state.session, line.substr(first + 1));
  auto parsed = splitWords(line);
  if (!parsed) return usageFailure(state, parsed.error(), kExitOk);
  Words words = *parsed;
  if (words.empty()) return 0;
  const ShellCommand* command = findShellCommand(words.front());
  if (command == nullptr)
    return usageFailure(state, "unknown command '" + words.front() + "' (help lists them)",
                        kExitOk);
  words.erase(words.begin());
  Invocation invocation;
  invocation.options = state.options;
  invocation.options.parents = false;
  invocation.options.keepGoing = false;
  if (command->name == "mkdir" && !words.empty() && words.front() == "-p") {
    invocation.options.parents = true;
    words.erase(words.begin());
  }
  if (command->name == "reget") invocation.options.resume = true;
  if (!command->flags.empty()) {
    if (std::string refused = takeFlags(*command, words, invocation.options); !refused.empty())
      return usageFailure(state, refused, kExitOk);
    if (std::string refused = checkCombinations(std::string(command->tool), invocation.options);
        !refused.empty())
      return usageFailure(state, refused, kExitOk);
  }
  if (words.size() < command->minArguments || words.size() > command->maxArguments)
    return usageFailure(state, "usage: " + std::string(command->usage), kExitOk);
  if (!command->local)
    if (auto status = ensureConnected(state); kivo::failed(status)) return status;
  if (command->own != nullptr) return command->own(state, words, out);

  auto plan = command->plan(invocation.options, words);
  if (!plan) return usageFailure(state, plan.error(), static_cast<ExitCode>(plan.exitCode()));
  invocation.command = std::string(command->tool);
  invocation.arguments = {""};
  invocation.arguments.insert(invocation.arguments.end(), words.begin(), words.end());
  const CommandSpec* tool = findCommand(command->tool);
  const kivo::Status status = tool->run(state.session, invocation, *plan, out);
  if (!kivo::failed(status) && command->name == "ls") rememberListing(state);
  return status;
}

kivo::Status shellCommand(FtpSession& session, const Invocation& invocation,
                          const TransferPlan& job, std::ostream& out) {
  ShellState state{session, invocation.options, {}, job.directory, false};
  // Where the session starts, to come back to after a lost connection.
  if (std::string directory; !kivo::failed(session.printDirectory(&directory)))
    state.remoteDirectory = directory;
  const bool terminal = ::isatty(STDIN_FILENO) == 1 && ::isatty(STDOUT_FILENO) == 1;
  LineEditor editor(
      [&state](const Words& words, const std::string& prefix) {
        return completeLine(state, words, prefix);
      },
      terminal ? stateFilePath("history") : "");
  // On a terminal Ctrl-C is the shell's: it stops the command that runs, the loop telling it
  // while the command waits.
  std::optional<InterruptCatcher> interrupts;
  kivo::EventLoop::WatchId watch = 0;
  bool leave = false;
  if (editor.interactive()) {
    interrupts.emplace();
    session.setInterruptProbe([&interrupts] { return interrupts->pending(); });
    watch = kivo::EventLoop::current().watch(interrupts->fd(), kivo::EventLoop::Readable,
                                             [&](uint32_t) {
                                               if (interrupts->take()) {
                                                 leave = true;
                                                 session.abortAll();
                                               } else {
                                                 session.interrupt();
                                               }
                                             });
  }
  if (editor.interactive() && !state.options.quiet)
    out << "connected; type help for the commands, quit to leave\n" << std::flush;
  kivo::Status result = 0;
  kivo::Status last = 0;
  while (!state.quit && !leave) {
    session.clearInterrupt();
    auto line = editor.next("kivoftp> ");
    // Ctrl-C while a line is typed drops it; twice in a row leaves.
    if (interrupts && interrupts->pending()) {
      leave = interrupts->take();
      out << "\n" << std::flush;
      continue;
    }
    if (!line) break;
    const kivo::Status status = runShellLine(state, *line, out);
    out << std::flush;
    // An interrupt the loop did not see (no operation was waiting) counts all the same.
    if (interrupts && interrupts->pending() && interrupts->take()) leave = true;
    // quit leaves with the status of the command before it.
    if (state.quit) break;
    last = status;
    if (!kivo::failed(status)) continue;
    std::cerr << failureMessage(session.failure()) << "\n" << std::flush;
    session.failureReported();
    result = status;
    if (!editor.interactive() && !invocation.options.keepGoing) break;
  }
  if (watch != 0) kivo::EventLoop::current().unwatch(watch);
  session.setInterruptProbe(nullptr);
  session.clearInterrupt();
  return state.quit || editor.interactive() ? last : result;
}

} // namespace kivoftp
