// The commands kivoftp knows, with their argument counts and usage lines.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace kivoftp {

/// One command word: how many arguments it takes (the URL included) and how it is written.
struct CommandShape {
  std::string_view name;
  size_t minArguments;
  size_t maxArguments;
  std::string_view usage;
};

inline constexpr size_t kUnlimited = static_cast<size_t>(-1);

inline constexpr std::array<CommandShape, 11> kCommandShapes = {{
    {"ls", 1, 1, "ls    URL [--raw]         list the directory (--raw: the text as sent)"},
    {"get", 1, 1,
     "get   URL [-o PATH|-] [--resume]\n                            download a file (- = stdout)"},
    {"put", 2, 2,
     "put   FILE URL [--resume|--append|--unique]\n                            upload a file"},
    {"mget", 2, kUnlimited,
     "mget  URL PATTERN... [-d DIR]\n                            download the matching files (* = "
     "the tree)"},
    {"mput", 2, kUnlimited,
     "mput  URL PATTERN... [-C DIR]\n                            upload the matching files (* = "
     "the tree)"},
    {"pwd", 1, 1, "pwd   URL                 print the directory the URL leads to"},
    {"mkdir", 2, 2, "mkdir URL NAME            make directory NAME"},
    {"rmdir", 2, 2, "rmdir URL NAME            remove directory NAME"},
    {"rm", 2, 2, "rm    URL NAME            delete file NAME"},
    {"mv", 3, 3, "mv    URL FROM TO         rename FROM to TO"},
    {"quote", 2, kUnlimited, "quote URL COMMAND...      send raw commands, print every reply"},
}};

} // namespace kivoftp
