#include "multi/Descriptor.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace kivo::multi {

Descriptor::~Descriptor() {
  if (fd_ >= 0) ::close(fd_);
}

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

int Descriptor::release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

Descriptor openAt(int directory, const std::string& name, int flags, unsigned mode) {
  int fd;
  do {
    fd = ::openat(directory, name.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return Descriptor(fd);
}

Descriptor openSubdirectory(int directory, const std::string& name) {
  return openAt(directory, name, O_PATH | O_DIRECTORY | O_NOFOLLOW);
}

Descriptor openListable(int directory, const std::string& path) {
  return openAt(directory, path.empty() ? "." : path, O_RDONLY | O_DIRECTORY);
}

} // namespace kivo::multi
