// Local file access with plain descriptors.
#include "transfer/LocalFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kivo::transfer {
namespace {

constexpr mode_t kNewFileMode = 0666;

int openRetrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

bool seekTo(int fd, int64_t offset) {
  return offset <= 0 || ::lseek(fd, static_cast<off_t>(offset), SEEK_SET) == offset;
}

} // namespace

LocalFile::~LocalFile() {
  close();
}

LocalFile::LocalFile(LocalFile&& other) noexcept : fd_(other.fd_) {
  other.fd_ = -1;
}

LocalFile& LocalFile::operator=(LocalFile&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

LocalFile LocalFile::openForDownload(const std::string& path, int64_t restartOffset) {
  if (restartOffset <= 0)
    return LocalFile(openRetrying(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, kNewFileMode));
  int fd = openRetrying(path.c_str(), O_RDWR);
  if (fd >= 0 && !seekTo(fd, restartOffset)) {
    ::close(fd);
    return LocalFile();
  }
  if (fd < 0) fd = openRetrying(path.c_str(), O_RDWR | O_CREAT | O_EXCL, kNewFileMode);
  return LocalFile(fd);
}

LocalFile LocalFile::openForUpload(const std::string& path, int64_t restartOffset) {
  LocalFile file(openRetrying(path.c_str(), O_RDONLY));
  if (file.isOpen() && !seekTo(file.fd_, restartOffset)) file.close();
  return file;
}

bool LocalFile::createEmpty(const std::string& path) {
  LocalFile file(openRetrying(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, kNewFileMode));
  return file.isOpen();
}

bool LocalFile::writeAll(const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd_, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

size_t LocalFile::read(uint8_t* buffer, size_t capacity) {
  while (true) {
    const ssize_t n = ::read(fd_, buffer, capacity);
    if (n < 0 && errno == EINTR) continue;
    return n > 0 ? static_cast<size_t>(n) : 0;
  }
}

int64_t LocalFile::size() const {
  struct stat info {};
  return fd_ >= 0 && ::fstat(fd_, &info) == 0 ? static_cast<int64_t>(info.st_size) : -1;
}

void LocalFile::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

ProbeResult probeLocalFile(const std::string& path, int64_t* size) {
  const int fd = openRetrying(path.c_str(), O_RDONLY);
  if (fd < 0) {
    switch (errno) {
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:
    case EINVAL:
    case ELOOP:
      return ProbeResult::NotFound;
    default:
      return ProbeResult::Failed;
    }
  }
  struct stat info {};
  const bool regular = ::fstat(fd, &info) == 0 && !S_ISDIR(info.st_mode);
  ::close(fd);
  if (!regular) return ProbeResult::Failed;
  *size = static_cast<int64_t>(info.st_size);
  return ProbeResult::Found;
}

bool checkDownloadTarget(const std::string& path) {
  int fd = openRetrying(path.c_str(), O_RDWR);
  if (fd >= 0) {
    ::close(fd);
    return true;
  }
  if (errno != ENOENT) return false;
  fd = openRetrying(path.c_str(), O_RDWR | O_CREAT | O_EXCL, kNewFileMode);
  if (fd < 0) return false;
  ::close(fd);
  ::unlink(path.c_str());
  return true;
}

std::string baseName(std::string_view path) {
  const size_t separator = path.find_last_of("/\\");
  if (separator == std::string_view::npos) return std::string(path);
  return std::string(path.substr(separator + 1));
}

} // namespace kivo::transfer
