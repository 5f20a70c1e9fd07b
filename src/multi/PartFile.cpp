#include "multi/PartFile.h"

#include <kivoftp/Constants.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kivo::multi {

int64_t regularFileSize(int directory, const std::string& name, int64_t* modified) {
  struct stat info {};
  if (::fstatat(directory, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode))
    return -1;
  if (modified) *modified = static_cast<int64_t>(info.st_mtim.tv_sec);
  return static_cast<int64_t>(info.st_size);
}

std::shared_ptr<PartFile> PartFile::open(int directory, std::string partName, int64_t keep,
                                         int64_t overlap, int* error) {
  *error = 0;
  Descriptor owned(::fcntl(directory, F_DUPFD_CLOEXEC, 0));
  if (!owned.valid()) {
    *error = errno;
    return nullptr;
  }
  if (keep <= 0) {
    // A new part: whatever stands under the name (a link too) goes first.
    if (::unlinkat(directory, partName.c_str(), 0) != 0 && errno != ENOENT) {
      *error = errno;
      return nullptr;
    }
    Descriptor file = openAt(directory, partName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
    if (!file.valid()) {
      *error = errno;
      return nullptr;
    }
    return std::shared_ptr<PartFile>(
        new PartFile(std::move(owned), std::move(file), std::move(partName), 0, {}));
  }
  Descriptor file = openAt(directory, partName, O_RDWR | O_NOFOLLOW);
  struct stat info {};
  if (!file.valid() || ::fstat(file.get(), &info) != 0) {
    *error = errno;
    return nullptr;
  }
  if (!S_ISREG(info.st_mode) || info.st_size < keep || overlap > keep) {
    *error = EINVAL;
    return nullptr;
  }
  std::string tail(static_cast<size_t>(overlap), '\0');
  size_t done = 0;
  while (done < tail.size()) {
    const ssize_t n = ::pread(file.get(), tail.data() + done, tail.size() - done,
                              keep - overlap + static_cast<int64_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *error = n < 0 ? errno : EIO;
      return nullptr;
    }
    done += static_cast<size_t>(n);
  }
  if (::ftruncate(file.get(), keep) != 0) {
    *error = errno;
    return nullptr;
  }
  return std::shared_ptr<PartFile>(
      new PartFile(std::move(owned), std::move(file), std::move(partName), keep, std::move(tail)));
}

PartFile::PartFile(Descriptor directory, Descriptor file, std::string partName, int64_t keep,
                   std::string overlap)
    : directory_(std::move(directory)), file_(std::move(file)), partName_(std::move(partName)),
      position_(keep), overlap_(std::move(overlap)) {}

Status PartFile::Write(const uint8_t* data, size_t size, size_t* written) {
  *written = 0;
  if (mismatched_) return makeError(mrRemoteChanged);
  if (compared_ < overlap_.size()) {
    const size_t count = std::min(size, overlap_.size() - compared_);
    if (std::memcmp(data, overlap_.data() + compared_, count) != 0) {
      mismatched_ = true;
      return makeError(mrRemoteChanged);
    }
    compared_ += count;
    *written = count;
  }
  while (*written < size) {
    if (!file_.valid()) return makeError(mrFile);
    const ssize_t n = ::pwrite(file_.get(), data + *written, size - *written, position_);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error_ = n < 0 ? errno : ENOSPC;
      return makeError(mrFile);
    }
    *written += static_cast<size_t>(n);
    position_ += n;
  }
  return kOk;
}

Status PartFile::Read(uint8_t*, size_t, size_t* read) {
  *read = 0;
  return kOk;
}

int PartFile::place(const std::string& name, int64_t modified) {
  if (!file_.valid()) return EBADF;
  if (modified >= 0) {
    const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(modified), 0}};
    if (::futimens(file_.get(), times) != 0) return errno;
  }
  // A file system that writes back late reports a full disk only at the close.
  if (::close(file_.release()) != 0) return errno;
  if (::renameat(directory_.get(), partName_.c_str(), directory_.get(), name.c_str()) != 0)
    return errno;
  return 0;
}

} // namespace kivo::multi
