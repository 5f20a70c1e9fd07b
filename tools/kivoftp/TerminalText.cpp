// Text from the server made safe to show on a terminal.
#include "TerminalText.h"

#include "Utf8Scan.h"

#include <unistd.h>

#include <cstdio>

namespace kivoftp {
namespace {

std::string hexByte(unsigned char c) {
  char text[8];
  std::snprintf(text, sizeof text, "\\x%02X", c);
  return text;
}

std::string escapedControl(unsigned char c) {
  switch (c) {
  case 0x1B:
    return "\\e";
  case '\t':
    return "\\t";
  case '\r':
    return "\\r";
  case '\n':
    return "\\n";
  default:
    return hexByte(c);
  }
}

} // namespace

std::string escapeControls(std::string_view text, LineEnds lineEnds) {
  std::string shown;
  shown.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      const bool lineEnd = lineEnds == LineEnds::Keep &&
                           (c == '\n' || (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n'));
      if (lineEnd) {
        if (c == '\n') shown.push_back('\n');
      } else if (c < 0x20 || c == 0x7F) {
        shown += escapedControl(c);
      } else {
        shown.push_back(static_cast<char>(c));
      }
      ++i;
      continue;
    }
    char32_t codePoint = 0;
    const size_t length = utf8Sequence(text, i, &codePoint);
    if (length == 0) {
      shown += hexByte(c);
      ++i;
    } else if (codePoint <= 0x9F) {
      char escape[12];
      std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned>(codePoint));
      shown += escape;
      i += length;
    } else {
      shown.append(text.substr(i, length));
      i += length;
    }
  }
  return shown;
}

bool isTerminal(int fd) {
  return ::isatty(fd) == 1;
}

std::string forDescriptor(int fd, std::string_view text, LineEnds lineEnds) {
  return isTerminal(fd) ? escapeControls(text, lineEnds) : std::string(text);
}

} // namespace kivoftp
