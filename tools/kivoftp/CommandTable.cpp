#include "CommandTable.h"

#include "Commands.h"
#include "MultiFileCommands.h"
#include "TransferCommands.h"

#include <algorithm>

namespace kivoftp {

const std::vector<CommandSpec>& commandTable() {
  static const std::vector<CommandSpec> table = {
      {"ls", 1, 1, "ls    URL [--raw]         list the directory (--raw: the text as sent)", 0,
       nullptr, listCommand},
      {"get", 1, 1,
       "get   URL [-o PATH|-] [--resume]\n                            download a file (- = stdout)",
       0, planGet, getCommand},
      {"put", 2, 2,
       "put   FILE URL [--resume|--append|--unique]\n                            upload a file", 1,
       planPut, putCommand},
      {"mget", 2, kUnlimited,
       "mget  URL PATTERN... [-d DIR]\n                            download the matching files (* "
       "= "
       "the tree)",
       0, nullptr, multiFileCommand},
      {"mput", 2, kUnlimited,
       "mput  URL PATTERN... [-C DIR]\n                            upload the matching files (* = "
       "the tree)",
       0, nullptr, multiFileCommand},
      {"pwd", 1, 1, "pwd   URL                 print the directory the URL leads to", 0, nullptr,
       pwdCommand},
      {"mkdir", 2, 2, "mkdir URL NAME            make directory NAME", 0, nullptr, mkdirCommand},
      {"rmdir", 2, 2, "rmdir URL NAME            remove directory NAME", 0, nullptr, rmdirCommand},
      {"rm", 2, 2, "rm    URL NAME            delete file NAME", 0, nullptr, rmCommand},
      {"mv", 3, 3, "mv    URL FROM TO         rename FROM to TO", 0, nullptr, mvCommand},
      {"quote", 2, kUnlimited, "quote URL COMMAND...      send raw commands, print every reply", 0,
       nullptr, quoteCommand},
  };
  return table;
}

const CommandSpec* findCommand(std::string_view name) {
  const std::vector<CommandSpec>& table = commandTable();
  auto found = std::find_if(table.begin(), table.end(),
                            [&](const CommandSpec& spec) { return spec.name == name; });
  return found == table.end() ? nullptr : &*found;
}

} // namespace kivoftp
