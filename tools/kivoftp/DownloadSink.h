// DownloadSink: the Stream a get writes to a local file. The file is opened at the first byte
// to keep, so a download the server refuses never touches it. A resumed download first
// receives the last bytes of the partial file again and compares them with the local copy:
// only when they match is anything appended.
#pragma once

#include "DescriptorStream.h"
#include "Parsed.h"

#include <kivoftp/Stream.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace kivoftp {

class DownloadSink : public kivo::ResumingStream, public kivo::FileSink {
public:
  /// Opens the file when the first byte to keep arrives: its descriptor, or why not.
  using Opener = std::function<Parsed<int>()>;

  /// overlap: the bytes the download must begin with (the end of the partial copy), compared
  /// and not written. localLineEnds: CR LF becomes LF.
  DownloadSink(Opener open, bool localLineEnds, std::string overlap = {});

  /// Compares, then writes: mrRemoteChanged when the overlap differs, mrFile when the file
  /// cannot be opened or written.
  kivo::Status Write(const uint8_t* data, size_t size, size_t* written) override;
  /// Not a source: mrFile.
  kivo::Status Read(uint8_t* buffer, size_t capacity, size_t* read) override;
  /// The file, once it is open and the overlap compared, for the library to splice into: a
  /// regular file written as it comes (no line-end conversion, not appended to).
  int Descriptor() override;
  void Spliced(size_t bytes) override;

  /// Opens the file now, when no byte came to open it (an empty download); 0 or mrFile.
  kivo::Status openNow();
  /// Writes a CR held back at the end of an ASCII download; 0 or mrFile.
  kivo::Status flush();
  /// Closes the file.
  void close() { file_.reset(); }

  /// Bytes written to the file (before line-end conversion), the overlap not counted.
  int64_t received() const { return file_ ? file_->received() : 0; }
  /// The overlap differed from the partial copy.
  bool mismatched() const { return mismatched_; }
  /// The file is open; its descriptor (-1 when it is not).
  bool opened() const { return file_ != nullptr; }
  int descriptor() const { return file_ ? file_->descriptor() : -1; }
  /// Why the file could not be opened or written ("" when it could).
  std::string failureText() const;

private:
  Opener open_;
  bool localLineEnds_;
  std::string overlap_;
  size_t compared_ = 0;
  bool mismatched_ = false;
  std::string openFailure_;
  std::unique_ptr<DescriptorStream> file_;
  /// The open file may take spliced bytes.
  bool spliceable_ = false;
};

} // namespace kivoftp
