// A Stream that passes a download straight to a file descriptor.
#include "DescriptorStream.h"

#include <kivoftp/Constants.h>

#include <unistd.h>

#include <cerrno>
#include <vector>

namespace kivoftp {

DescriptorStream::DescriptorStream(int fd, bool owned, bool localLineEnds)
    : fd_(fd), owned_(owned), localLineEnds_(localLineEnds) {}

DescriptorStream::~DescriptorStream() {
  if (owned_ && fd_ >= 0) ::close(fd_);
}

kivo::Status DescriptorStream::writeAll(const uint8_t* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(fd_, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      writeError_ = n < 0 ? errno : ENOSPC;
      return kivo::makeError(kivo::mrFile);
    }
    done += static_cast<size_t>(n);
  }
  return 0;
}

kivo::Status DescriptorStream::Write(const uint8_t* data, size_t size, size_t* written) {
  *written = 0;
  if (!localLineEnds_) {
    if (auto status = writeAll(data, size); kivo::failed(status)) return status;
    received_ += static_cast<int64_t>(size);
    *written = size;
    return 0;
  }
  // A CR is held back until the next byte shows whether it ends a line.
  std::vector<uint8_t> converted;
  converted.reserve(size + 1);
  for (size_t i = 0; i < size; ++i) {
    const uint8_t c = data[i];
    if (pendingCr_ && c != '\n') converted.push_back('\r');
    pendingCr_ = c == '\r';
    if (!pendingCr_) converted.push_back(c);
  }
  if (auto status = writeAll(converted.data(), converted.size()); kivo::failed(status))
    return status;
  received_ += static_cast<int64_t>(size);
  *written = size;
  return 0;
}

kivo::Status DescriptorStream::flush() {
  if (!pendingCr_) return 0;
  pendingCr_ = false;
  const uint8_t cr = '\r';
  return writeAll(&cr, 1);
}

kivo::Status DescriptorStream::Read(uint8_t*, size_t, size_t* read) {
  *read = 0;
  return kivo::makeError(kivo::mrFile);
}

} // namespace kivoftp
