// Local file access with plain descriptors.
#include "transfer/LocalFile.h"

#include <cerrno>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace kivo::transfer {
namespace {

constexpr mode_t kNewFileMode = 0666;
constexpr int kBesideNameAttempts = 16;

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

// A hidden name in the directory of path that no file there is likely to have; O_EXCL settles
// any clash.
std::string besideName(const std::string& path) {
  thread_local std::mt19937_64 random{std::random_device{}()};
  static constexpr char hex[] = "0123456789abcdef";
  const size_t separator = path.rfind('/');
  std::string name = separator == std::string::npos ? std::string() : path.substr(0, separator + 1);
  name += ".kivoftp-";
  uint64_t value = random();
  for (int i = 0; i < 12; ++i, value >>= 4)
    name += hex[value & 15];
  return name + ".part";
}

// A new file beside path, never through a link; -1 when none can be made (errno says why).
int createBeside(const std::string& path, std::string* beside) {
  for (int attempt = 0; attempt < kBesideNameAttempts; ++attempt) {
    *beside = besideName(path);
    const int fd =
        openRetrying(beside->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, kNewFileMode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// How a download without restart treats its target: a regular file, a missing one, or a link
// to either is replaced by a file written beside it (a link itself, never what it names);
// anything else (a device, a pipe, a link to one) is written in place, as a stream.
enum class TargetKind { Replaced, InPlace, Unusable };

TargetKind targetKind(const std::string& path, struct stat* replaced) {
  *replaced = {};
  if (::lstat(path.c_str(), replaced) != 0)
    return errno == ENOENT ? TargetKind::Replaced : TargetKind::Unusable;
  if (S_ISREG(replaced->st_mode)) return TargetKind::Replaced;
  if (S_ISDIR(replaced->st_mode)) return TargetKind::Unusable;
  if (!S_ISLNK(replaced->st_mode)) return TargetKind::InPlace;
  struct stat named {};
  if (::stat(path.c_str(), &named) != 0) return TargetKind::Replaced; // a dangling link
  if (S_ISREG(named.st_mode)) return TargetKind::Replaced;
  return S_ISDIR(named.st_mode) ? TargetKind::Unusable : TargetKind::InPlace;
}

} // namespace

LocalFile::~LocalFile() {
  discard();
}

LocalFile::LocalFile(LocalFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), beside_(std::move(other.beside_)),
      target_(std::move(other.target_)) {
  other.beside_.clear();
}

LocalFile& LocalFile::operator=(LocalFile&& other) noexcept {
  if (this != &other) {
    discard();
    fd_ = std::exchange(other.fd_, -1);
    beside_ = std::move(other.beside_);
    target_ = std::move(other.target_);
    other.beside_.clear();
  }
  return *this;
}

LocalFile LocalFile::openForDownload(const std::string& path, int64_t restartOffset) {
  if (restartOffset <= 0) {
    struct stat replaced {};
    const TargetKind kind = targetKind(path, &replaced);
    if (kind == TargetKind::Unusable) return LocalFile();
    if (kind == TargetKind::InPlace)
      return LocalFile(openRetrying(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, kNewFileMode));
    std::string beside;
    LocalFile file(createBeside(path, &beside));
    // A directory that takes no new file (a read-only one, /proc/self/fd) leaves an existing
    // file to be written where it is, the one way to write it at all.
    if (!file.isOpen() && replaced.st_mode != 0)
      return LocalFile(openRetrying(path.c_str(), O_WRONLY | O_TRUNC));
    if (!file.isOpen()) return file;
    file.beside_ = std::move(beside);
    file.target_ = path;
    // The file that is replaced keeps its permissions (a link there: the new file's own).
    if (S_ISREG(replaced.st_mode)) ::fchmod(file.fd_, replaced.st_mode & 07777);
    return file;
  }
  int fd = openRetrying(path.c_str(), O_RDWR);
  if (fd >= 0 && !seekTo(fd, restartOffset)) {
    ::close(fd);
    return LocalFile();
  }
  if (fd < 0) fd = openRetrying(path.c_str(), O_RDWR | O_CREAT | O_EXCL, kNewFileMode);
  return LocalFile(fd);
}

LocalFile LocalFile::createPrivate(const std::string& path) {
  return LocalFile(
      openRetrying(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, kNewFileMode));
}

LocalFile LocalFile::openForUpload(const std::string& path, int64_t restartOffset) {
  LocalFile file(openRetrying(path.c_str(), O_RDONLY));
  if (file.isOpen() && !seekTo(file.fd_, restartOffset)) file.close();
  return file;
}

bool LocalFile::createEmpty(const std::string& path) {
  LocalFile file = openForDownload(path, 0);
  return file.isOpen() && file.replaceTarget();
}

bool LocalFile::replaceTarget() {
  close();
  if (beside_.empty()) return true;
  if (::rename(beside_.c_str(), target_.c_str()) != 0) {
    discard();
    return false;
  }
  beside_.clear();
  return true;
}

void LocalFile::discard() {
  close();
  if (!beside_.empty()) ::unlink(beside_.c_str());
  beside_.clear();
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

int64_t LocalFile::read(uint8_t* buffer, size_t capacity) {
  while (true) {
    const ssize_t n = ::read(fd_, buffer, capacity);
    if (n < 0 && errno == EINTR) continue;
    return n < 0 ? -1 : static_cast<int64_t>(n);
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

bool checkDownloadTarget(const std::string& path, int64_t restartOffset) {
  struct stat existing {};
  const TargetKind kind = targetKind(path, &existing);
  if (kind == TargetKind::Unusable) return false;
  if (restartOffset <= 0 && kind == TargetKind::Replaced) {
    // A file that may not be written is not replaced either.
    if (S_ISREG(existing.st_mode) && ::access(path.c_str(), W_OK) != 0) return false;
    std::string beside;
    const int probe = createBeside(path, &beside);
    if (probe >= 0) {
      ::close(probe);
      ::unlink(beside.c_str());
      return true;
    }
    if (existing.st_mode == 0) return false;
  }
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
