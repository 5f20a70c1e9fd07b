// FileStream: the file-backed Stream.
#include <kivoftp/Constants.h>
#include <kivoftp/Stream.h>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace kivo {

FileStream::~FileStream() {
  Close();
}

Status FileStream::Open(const std::string& path, Mode mode, std::shared_ptr<FileStream>* out) {
  int flags = O_RDONLY;
  if (mode == Mode::Create) flags = O_WRONLY | O_CREAT | O_TRUNC;
  if (mode == Mode::Append) flags = O_WRONLY | O_CREAT | O_APPEND;
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return makeError(mrFile);
  out->reset(new FileStream(fd));
  return kOk;
}

Status FileStream::Write(const uint8_t* data, size_t size, size_t* written) {
  *written = 0;
  while (*written < size) {
    if (fd_ < 0) return makeError(mrFile);
    const ssize_t n = ::write(fd_, data + *written, size - *written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return makeError(mrFile);
    *written += static_cast<size_t>(n);
  }
  return kOk;
}

Status FileStream::Read(uint8_t* buffer, size_t capacity, size_t* read) {
  *read = 0;
  if (fd_ < 0) return makeError(mrFile);
  while (true) {
    const ssize_t n = ::read(fd_, buffer, capacity);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return makeError(mrFile);
    *read = static_cast<size_t>(n);
    return kOk;
  }
}

void FileStream::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

} // namespace kivo
