// ReplyFramer: turns the bytes of the control connection into whole replies. A line ends a
// reply when it begins with a digit and its fourth byte is not "-"; the reply's code is the
// value of the digits at the start of that line (at most three). No socket inside.
#pragma once

#include <kivoftp/Status.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

namespace kivo::session {

class ReplyFramer {
public:
  /// Longest line and largest reply accepted; more fails with mrProtocol.
  static constexpr size_t maxLineBytes = 64 * 1024;
  static constexpr size_t maxReplyBytes = 4 * 1024 * 1024;

  /// One framed reply: every line with its terminator, in code-page bytes, its code, and the
  /// stamp of the bytes that brought its first byte.
  struct Framed {
    int32_t code = 0;
    std::string bytes;
    uint64_t stamp = 0;
  };

  /// Appends received bytes; stamp tells when they came (the pipeline gives the number of
  /// commands sent by then). Fails with mrProtocol, and forgets everything buffered, for a
  /// NUL byte, a first reply line that is not a reply code, an over-long line (also before
  /// its end has arrived) or an over-large reply: the stream can no longer be followed.
  Status push(std::string_view bytes, uint64_t stamp = 0);
  /// Takes the oldest complete reply; false when none is complete.
  bool pop(Framed* out);
  /// Forgets every buffered byte.
  void reset();
  /// True while bytes of a reply have arrived but not the line that ends it.
  bool insideReply() const { return buffer_.size() > replyStart_; }
  /// Whole replies waiting to be taken.
  size_t readyCount() const { return ready_.size(); }
  /// True while any received byte has not been handed out in a reply.
  bool holdsBytes() const { return !ready_.empty() || buffer_.size() > replyStart_; }

private:
  Status frameLine(size_t lineEnd, uint64_t stamp);

  /// Received bytes not yet handed out: from replyStart_ the reply being received, whose
  /// complete lines end at lineStart_.
  std::string buffer_;
  size_t replyStart_ = 0;
  size_t lineStart_ = 0;
  /// The stamp of the first byte at replyStart_ (once it has come).
  uint64_t replyStamp_ = 0;
  std::deque<Framed> ready_;
};

} // namespace kivo::session
