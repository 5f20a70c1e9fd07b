// The Stream kivoftp hands the library's trace: each line goes to a descriptor (stderr or the
// --trace-file), escaped as the rest of the output is when that descriptor is a terminal.
#pragma once

#include <kivoftp/Stream.h>

namespace kivoftp {

class TraceStream : public kivo::Stream {
public:
  /// Writes to fd; closes it on destruction when owned.
  TraceStream(int fd, bool owned);
  ~TraceStream() override;
  TraceStream(const TraceStream&) = delete;
  TraceStream& operator=(const TraceStream&) = delete;

  /// Writes the text (a trace line and its LF); a failed write loses the line, never the
  /// session's traffic.
  kivo::Status Write(const uint8_t* data, size_t size, size_t* written) override;
  /// Not a source: mrFile.
  kivo::Status Read(uint8_t* buffer, size_t capacity, size_t* read) override;

private:
  int fd_;
  bool owned_;
};

} // namespace kivoftp
