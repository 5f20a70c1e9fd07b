// The Stream a get writes to a local file.
#include "DownloadSink.h"

#include <kivoftp/Constants.h>

#include <algorithm>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>

namespace kivoftp {

// Runs a download through two phases: incoming bytes are first checked against overlap_, with
// compared_ as the position, and the rest goes to a DescriptorStream that openNow creates on first
// need. Once the overlap is through, Descriptor may offer the raw descriptor instead, and Spliced
// keeps the byte count right for data that bypassed Write.
DownloadSink::DownloadSink(Opener open, bool localLineEnds, std::string overlap)
    : open_(std::move(open)), localLineEnds_(localLineEnds), overlap_(std::move(overlap)) {}

kivo::Status DownloadSink::Write(const uint8_t* data, size_t size, size_t* written) {
  *written = 0;
  size_t at = 0;
  if (compared_ < overlap_.size()) {
    // One chunk may straddle the boundary: with 100 overlap bytes, 90 of them compared, a chunk of
    // 50 has 10 compared here and 40 written below.
    at = std::min(size, overlap_.size() - compared_);
    if (std::memcmp(data, overlap_.data() + compared_, at) != 0) {
      mismatched_ = true;
      return kivo::makeError(kivo::mrRemoteChanged);
    }
    compared_ += at;
  }
  if (at < size) {
    if (kivo::Status opened = openNow(); kivo::failed(opened)) return opened;
    size_t taken = 0;
    if (kivo::Status status = file_->Write(data + at, size - at, &taken); kivo::failed(status))
      return status;
  }
  *written = size;
  return 0;
}

kivo::Status DownloadSink::Read(uint8_t*, size_t, size_t* read) {
  *read = 0;
  return kivo::makeError(kivo::mrFile);
}

kivo::Status DownloadSink::openNow() {
  if (file_) return 0;
  Parsed<int> fd = open_();
  if (!fd) {
    openFailure_ = fd.error();
    return kivo::makeError(kivo::mrFile);
  }
  file_ = std::make_unique<DescriptorStream>(*fd, true, localLineEnds_);
  struct stat info {};
  const int flags = ::fcntl(*fd, F_GETFL);
  // Line-end conversion has to see the bytes in Write, and splice refuses a target opened with
  // O_APPEND.
  spliceable_ = !localLineEnds_ && flags >= 0 && (flags & O_APPEND) == 0 &&
                ::fstat(*fd, &info) == 0 && S_ISREG(info.st_mode);
  return 0;
}

int DownloadSink::Descriptor() {
  // Bytes spliced before the overlap is complete would skip the comparison in Write.
  const bool ready = file_ && spliceable_ && compared_ >= overlap_.size() && !mismatched_ &&
                     file_->writeError() == 0;
  return ready ? file_->descriptor() : -1;
}

void DownloadSink::Spliced(size_t bytes) {
  if (file_) file_->countSpliced(bytes);
}

kivo::Status DownloadSink::flush() {
  return file_ ? file_->flush() : 0;
}

std::string DownloadSink::failureText() const {
  // close() drops file_ and its write error with it, so ask for this text before closing.
  if (!openFailure_.empty()) return openFailure_;
  if (file_ && file_->writeError() != 0) return std::strerror(file_->writeError());
  return "";
}

} // namespace kivoftp
