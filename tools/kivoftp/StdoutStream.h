// A Stream that passes a download straight to standard output.
#pragma once

#include <kivoftp/Stream.h>

namespace kivoftp {

/// Writes each received chunk to file descriptor 1 as it arrives, so a large download never
/// sits in memory.
class StdoutStream : public kivo::Stream {
public:
  /// Writes every byte to stdout; mrFile when stdout refuses them.
  kivo::Status Write(const uint8_t* data, size_t size, size_t* written) override;
  /// Not a source: mrFile.
  kivo::Status Read(uint8_t* buffer, size_t capacity, size_t* read) override;
};

} // namespace kivoftp
