// Owned file descriptors and whole writes.
#include "transport/zip/UniqueFd.h"

#include <cerrno>
#include <unistd.h>

namespace kivo::transport {

bool UniqueFd::reset() {
  if (fd_ < 0) return true;
  const int fd = std::exchange(fd_, -1);
  return ::close(fd) == 0;
}

bool writeAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

} // namespace kivo::transport
