#include "CommandTable.h"

#include "Commands.h"
#include "MultiFileCommands.h"
#include "PathForms.h"
#include "RetryCommand.h"
#include "Shell.h"
#include "SyncCommand.h"
#include "TransferCommands.h"

#include <algorithm>

namespace kivoftp {
namespace {

std::vector<std::string> namesAfterUrl(const Invocation& invocation) {
  return {invocation.arguments.begin() + 1, invocation.arguments.end()};
}

Parsed<TransferPlan> planFiles(const Invocation& invocation, const FtpUrl& url) {
  return planNames(url, namesAfterUrl(invocation), TargetKind::File);
}

Parsed<TransferPlan> planDirectories(const Invocation& invocation, const FtpUrl& url) {
  return planNames(url, namesAfterUrl(invocation), TargetKind::Directory);
}

Parsed<TransferPlan> planRename(const Invocation& invocation, const FtpUrl& url) {
  return planMove(url, namesAfterUrl(invocation));
}

} // namespace

const std::vector<CommandSpec>& commandTable() {
  static const std::vector<CommandSpec> table = {
      {"ls", 1, 1, "ls    URL [--raw|--json]  list the directory (--raw: the text as sent)", 0,
       nullptr, listCommand},
      {"get", 1, 1,
       "get   URL [-o PATH|DIR/|-] [--resume] [--verify]\n"
       "                            download a file (via NAME.part; - = stdout)",
       0, planGet, getWithRetries},
      {"put", 2, 2,
       "put   FILE|- URL [--resume|--append|--unique] [--verify|--no-verify]\n"
       "                            upload a file (- = stdin), its size checked after",
       1, planPut, putWithRetries},
      {"mget", 2, kUnlimited,
       "mget  URL PATTERN... [-d DIR]\n"
       "                            download the matching files (* = the tree)",
       0, nullptr, multiFileCommand},
      {"mput", 2, kUnlimited,
       "mput  URL PATTERN... [-C DIR] [--no-verify]\n"
       "                            upload the matching files (* = the tree)",
       0, nullptr, multiFileCommand, true},
      {"sync", 2, 2,
       "sync  URL DIR | DIR URL [--delete] [--dry-run] [--checksum|--size-only]\n"
       "                            make DIR (or the URL's tree) equal to the other side",
       0, planSync, syncCommand},
      {"pwd", 1, 1, "pwd   URL                 print the directory the URL leads to", 0, nullptr,
       pwdCommand},
      {"mkdir", 1, kUnlimited,
       "mkdir [-p] URL/DIR | URL NAME...\n"
       "                            make directories (-p: and missing parents)",
       0, planDirectories, mkdirCommand},
      {"rmdir", 1, kUnlimited, "rmdir URL/DIR | URL NAME... remove directories", 0, planDirectories,
       rmdirCommand},
      {"rm", 1, kUnlimited, "rm    URL/FILE | URL NAME... delete files", 0, planFiles, rmCommand},
      {"mv", 2, 3,
       "mv    URL/FROM TO | URL FROM TO\n"
       "                            rename FROM to TO",
       0, planRename, mvCommand},
      {"quote", 2, kUnlimited, "quote URL COMMAND...      send raw commands, print every reply", 0,
       nullptr, quoteCommand},
      {"shell", 1, 1, "shell URL [-k]            an interactive session (commands: help)", 0,
       nullptr, shellCommand},
  };
  return table;
}

size_t urlArgumentOf(const CommandSpec& spec, const std::vector<std::string>& arguments) {
  return spec.name == "sync" ? syncUrlArgument(arguments) : spec.urlArgument;
}

const CommandSpec* findCommand(std::string_view name) {
  const std::vector<CommandSpec>& table = commandTable();
  auto found = std::find_if(table.begin(), table.end(),
                            [&](const CommandSpec& spec) { return spec.name == name; });
  return found == table.end() ? nullptr : &*found;
}

} // namespace kivoftp
