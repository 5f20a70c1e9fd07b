// Table of the representation commands' arguments.
#include "transfer/Representation.h"

#include <kivoftp/Constants.h>

namespace kivo::transfer {

const char* typeArgument(int32_t type) {
  switch (type) {
  case ftpAscii:
    return "A";
  case ftpImage:
    return "I";
  case ftpEbcdic:
    return "E";
  case ftpZip:
    return "I";
  default:
    return nullptr;
  }
}

const char* structureArgument(int32_t structure) {
  switch (structure) {
  case ftpFile:
    return "F";
  case ftpRecord:
    return "R";
  case ftpPage:
    return "P";
  default:
    return nullptr;
  }
}

const char* modeArgument(int32_t mode) {
  switch (mode) {
  case ftpStream:
    return "S";
  case ftpBlock:
    return "B";
  case ftpCompressed:
    return "C";
  default:
    return nullptr;
  }
}

} // namespace kivo::transfer
