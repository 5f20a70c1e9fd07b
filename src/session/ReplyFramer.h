// ReplyFramer: turns bytes of the control connection into reply lines with their codes.
// A line ends a reply when it begins with a digit and its fourth byte is not "-"; the code
// is the value of the digits at its start (at most three). No socket inside.
#pragma once

#include <kivoftp/Status.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kivo::session {

class ReplyFramer {
public:
  /// Longest line and largest reply accepted; more fails with mrProtocol.
  static constexpr size_t maxLineBytes = 64 * 1024;
  static constexpr size_t maxReplyBytes = 4 * 1024 * 1024;

  /// One framed line: its bytes (terminator included) and the code when it ends a reply.
  struct Line {
    std::string bytes;
    int32_t code = 0;
  };

  /// Appends bytes; every complete line ("\n"-terminated) is framed at once. Fails with
  /// mrProtocol (and forgets the reply being read) for a NUL byte, a first reply line that is
  /// not a reply code, an over-long line or an over-large reply.
  Status push(std::string_view bytes);
  /// Takes the oldest framed line; false when none is ready.
  bool pop(Line* out);
  /// Forgets buffered bytes, framed lines and the reply being read.
  void reset();
  /// True while the lines of a multi-line reply are being read.
  bool insideReply() const { return replyBytes_ != 0; }

private:
  Status frameLine(std::string_view line);

  std::string partial_;
  /// Framed lines from index head_ on; both reset once every line is taken, so the memory is
  /// reused from reply to reply.
  std::vector<Line> lines_;
  size_t head_ = 0;
  size_t replyBytes_ = 0;
};

} // namespace kivo::session
