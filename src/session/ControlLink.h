// ControlLink: the control connection as the command pipeline uses it: send a line, read what
// has arrived. Never blocks.
#pragma once

#include <kivoftp/Status.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kivo::session {

class ControlLink {
public:
  virtual ~ControlLink() = default;
  /// Sends one command line; secret marks a line that carries a password.
  virtual Status sendLine(std::string_view line, bool secret) = 0;
  /// Sends bytes as they are; urgent sends them as TCP urgent data.
  virtual Status sendBytes(const uint8_t* data, size_t size, bool urgent) = 0;
  /// Reads what has arrived, at most capacity bytes; *got 0 when nothing is there.
  virtual Status receive(uint8_t* buffer, size_t capacity, size_t* got) = 0;
  /// Shows one framed reply (its lines with their terminators) in the trace, when tracing.
  virtual void traceReply(std::string_view reply) = 0;
  /// Shows a line of the session's own in the trace, when tracing.
  virtual void traceNote(std::string_view text) = 0;
};

} // namespace kivo::session
