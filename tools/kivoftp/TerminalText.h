// Text from the server made safe to show on a terminal: control characters escaped, so a name
// or a reply cannot clear the screen, set the title or forge lines.
#pragma once

#include <string>
#include <string_view>

namespace kivoftp {

/// How line ends in the text are treated.
enum class LineEnds {
  Escape, ///< CR and LF are escaped like every other control character
  Keep,   ///< LF and CR LF stay (as LF); a lone CR is escaped
};

/// text with every C0 control, DEL and C1 control written as a visible escape ("\e" for ESC,
/// "\t", "\r", "\n", else "\xNN" for a byte and "\u00NN" for a C1 character), and every byte
/// that is not part of valid UTF-8 as "\xNN". Other characters pass unchanged.
std::string escapeControls(std::string_view text, LineEnds lineEnds = LineEnds::Escape);

/// True when file descriptor fd is a terminal.
bool isTerminal(int fd);

/// text as written to fd: escaped when fd is a terminal, unchanged otherwise.
std::string forDescriptor(int fd, std::string_view text, LineEnds lineEnds = LineEnds::Escape);

} // namespace kivoftp
