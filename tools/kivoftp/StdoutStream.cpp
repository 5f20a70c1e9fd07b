// A Stream that passes a download straight to standard output.
#include "StdoutStream.h"

#include <kivoftp/Constants.h>

#include <unistd.h>

#include <cerrno>

namespace kivoftp {

kivo::Status StdoutStream::Write(const uint8_t* data, size_t size, size_t* written) {
  *written = 0;
  while (*written < size) {
    ssize_t n = ::write(STDOUT_FILENO, data + *written, size - *written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return kivo::makeError(kivo::mrFile);
    *written += static_cast<size_t>(n);
  }
  return 0;
}

kivo::Status StdoutStream::Read(uint8_t*, size_t, size_t* read) {
  *read = 0;
  return kivo::makeError(kivo::mrFile);
}

} // namespace kivoftp
