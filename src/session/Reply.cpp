#include "session/Reply.h"

namespace kivo::session {

int32_t normalisedCode(int32_t code, int32_t command) {
  switch (code) {
  case 125:
    return 150;
  case 231:
  case 232:
    return 230;
  case 225:
    return 226;
  case 250:
    if (opensDataConnection(command)) return 226;
    if (command == ftpMakeDirectory) return 257;
    return code;
  case 200:
    if (command == ftpSystem) return 215;
    if (command == ftpChangeDirectoryUp || command == ftpDelete) return 250;
    return code;
  default:
    return code;
  }
}

} // namespace kivo::session
