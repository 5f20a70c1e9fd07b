// kivoftp shell URL: an interactive session, one command a line.
#include "Shell.h"

#include "CommandTable.h"
#include "Commands.h"
#include "LineEditor.h"
#include "LocalFiles.h"
#include "PathForms.h"
#include "ShellWords.h"
#include "TerminalText.h"

#include <kivoftp/Constants.h>

#include <unistd.h>

#include <algorithm>
#include <iostream>

namespace kivoftp {
namespace {

using Words = std::vector<std::string>;

Parsed<TransferPlan> namesPlan(const ShellState&, const Words& words) {
  TransferPlan plan;
  plan.names = words;
  return plan;
}

Parsed<TransferPlan> getPlan(const ShellState& state, const Words& words) {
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
    if (!state.options.ascii && namesTerminal(local))
      return Parsed<TransferPlan>::failure("refusing to write binary data to the terminal " +
                                               local + "; give - to do it anyway",
                                           kExitUsage);
  }
  TransferPlan plan{"", remote, local, {}};
  plan.followLinks = words.size() > 1;
  return plan;
}

Parsed<TransferPlan> putPlan(const ShellState&, const Words& words) {
  const std::string& local = words.at(0);
  if (local == "-") return Parsed<TransferPlan>::failure("the shell reads its commands from stdin");
  if (std::string refused = checkCanRead(local); !refused.empty())
    return Parsed<TransferPlan>::failure(refused, kExitLocal);
  std::string remote = words.size() > 1 ? words[1] : splitRemotePath(local).name;
  if (remote.empty() || remote == "." || remote == "..")
    return Parsed<TransferPlan>::failure("'" + local + "' names no file to upload");
  return TransferPlan{"", remote, local, {}};
}

kivo::Status changeDirectory(ShellState& state, const Words& words, std::ostream&) {
  return state.session.changeDirectory(words.at(0));
}

// "site ARGS" is the raw command "SITE ARGS"; "quote WORDS" sends the words as one line.
kivo::Status sendRaw(ShellState& state, const std::string& line, std::ostream& out) {
  return rawCommand(state.session, line, out);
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
  return 0;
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

Words completeLine(const ShellState& state, const Words& words, const std::string& prefix) {
  if (words.empty()) {
    Words names;
    for (const ShellCommand& command : shellCommands())
      names.emplace_back(command.name);
    return completions(prefix, names);
  }
  Words matches;
  for (const std::string& name : completions(prefix, state.lastNames))
    matches.push_back(quotedWord(name));
  return matches;
}

} // namespace

const std::vector<ShellCommand>& shellCommands() {
  static const std::vector<ShellCommand> table = {
      {"ls", 0, 1, "ls [DIR]              list a directory (names complete with TAB after it)",
       "ls", namesPlan, nullptr},
      {"cd", 1, 1, "cd DIR                change the remote directory", "", nullptr,
       changeDirectory},
      {"pwd", 0, 0, "pwd                   print the remote directory", "pwd", namesPlan, nullptr},
      {"get", 1, 2, "get NAME [LOCAL|-]    download a file (- = the terminal)", "get", getPlan,
       nullptr},
      {"put", 1, 2, "put FILE [NAME]       upload a file", "put", putPlan, nullptr},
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
      {"binary", 0, 0, "binary                transfers in binary type (the default)", "", nullptr,
       binary},
      {"ascii", 0, 0, "ascii                 transfers in ASCII type, local line ends", "", nullptr,
       ascii},
      {"passive", 0, 0, "passive               data connections by PASV (the default)", "", nullptr,
       passive},
      {"active", 0, 0, "active                data connections by PORT", "", nullptr, active},
      {"help", 0, 1, "help [COMMAND]        this list", "", nullptr, help},
      {"quit", 0, 0, "quit                  log out and leave (also: exit, bye, end of input)", "",
       nullptr, quit},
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
  if (command->name == "mkdir" && !words.empty() && words.front() == "-p") {
    invocation.options.parents = true;
    words.erase(words.begin());
  }
  if (words.size() < command->minArguments || words.size() > command->maxArguments)
    return usageFailure(state, "usage: " + std::string(command->usage), kExitOk);
  if (command->own != nullptr) return command->own(state, words, out);

  auto plan = command->plan(state, words);
  if (!plan) return usageFailure(state, plan.error(), static_cast<ExitCode>(plan.exitCode()));
  invocation.command = std::string(command->tool);
  invocation.arguments = {""};
  invocation.arguments.insert(invocation.arguments.end(), words.begin(), words.end());
  const CommandSpec* tool = findCommand(command->tool);
  const kivo::Status status = tool->run(state.session, invocation, *plan, out);
  if (!kivo::failed(status) && command->name == "ls") rememberListing(state);
  return status;
}

kivo::Status shellCommand(FtpSession& session, const Invocation& invocation, const TransferPlan&,
                          std::ostream& out) {
  ShellState state{session, invocation.options, {}, false};
  LineEditor editor([&state](const Words& words, const std::string& prefix) {
    return completeLine(state, words, prefix);
  });
  if (editor.interactive() && !state.options.quiet)
    out << "connected; type help for the commands, quit to leave\n" << std::flush;
  kivo::Status result = 0;
  while (!state.quit) {
    auto line = editor.next("kivoftp> ");
    if (!line) break;
    const kivo::Status status = runShellLine(state, *line, out);
    out << std::flush;
    if (!kivo::failed(status)) continue;
    std::cerr << failureMessage(session.failure()) << "\n" << std::flush;
    session.failureReported();
    result = status;
    if (!editor.interactive() && !state.options.keepGoing) break;
  }
  return result;
}

} // namespace kivoftp
