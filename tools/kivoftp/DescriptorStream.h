// A Stream that passes a download straight to a file descriptor (a local file or stdout),
// optionally turning the network's CR LF line ends into LF.
#pragma once

#include <kivoftp/Stream.h>

#include <cstdint>

namespace kivoftp {

/// Writes each received chunk to a descriptor as it arrives, so a large download never sits
/// in memory; counts what it took.
class DescriptorStream : public kivo::Stream {
public:
  /// Writes to fd (closed on destruction when owned). With localLineEnds, CR LF becomes LF.
  DescriptorStream(int fd, bool owned, bool localLineEnds);
  ~DescriptorStream() override;
  DescriptorStream(const DescriptorStream&) = delete;
  DescriptorStream& operator=(const DescriptorStream&) = delete;

  /// Writes every byte (converted); mrFile when the descriptor refuses them.
  kivo::Status Write(const uint8_t* data, size_t size, size_t* written) override;
  /// Not a source: mrFile.
  kivo::Status Read(uint8_t* buffer, size_t capacity, size_t* read) override;
  /// Writes a CR held back at the end of the data (it was not followed by LF); 0 or mrFile.
  kivo::Status flush();

  /// Bytes received so far (before any conversion).
  int64_t received() const { return received_; }
  /// bytes reached the descriptor without Write (spliced by the library).
  void countSpliced(size_t bytes) { received_ += static_cast<int64_t>(bytes); }
  /// The error number of the last failed write (0 when none).
  int writeError() const { return writeError_; }
  /// The descriptor written to.
  int descriptor() const { return fd_; }

private:
  kivo::Status writeAll(const uint8_t* data, size_t size);

  int fd_;
  bool owned_;
  bool localLineEnds_;
  bool pendingCr_ = false;
  int64_t received_ = 0;
  int writeError_ = 0;
};

} // namespace kivoftp
