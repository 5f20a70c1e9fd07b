#include "multi/DownloadFile.h"

#include <kivoftp/Constants.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace kivo::multi {
namespace {

constexpr int kNameAttempts = 16;

// A hidden name that no listed file is likely to have; O_EXCL settles any clash.
std::string temporaryName() {
  thread_local std::mt19937_64 random{std::random_device{}()};
  static constexpr char hex[] = "0123456789abcdef";
  std::string name = ".kivoftp-";
  uint64_t value = random();
  for (int i = 0; i < 12; ++i, value >>= 4)
    name += hex[value & 15];
  return name + ".part";
}

int renameNoReplace(int directory, const std::string& from, const std::string& to) {
  if (::renameat2(directory, from.c_str(), directory, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL) return -1;
  // A file system without RENAME_NOREPLACE: a hard link fails on an existing name just the same.
  if (::linkat(directory, from.c_str(), directory, to.c_str(), 0) != 0) return -1;
  ::unlinkat(directory, from.c_str(), 0);
  return 0;
}

} // namespace

std::shared_ptr<DownloadFile> DownloadFile::create(int directory, std::string name, int* error) {
  *error = 0;
  Descriptor dir(::fcntl(directory, F_DUPFD_CLOEXEC, 0));
  if (!dir.valid()) {
    *error = errno;
    return nullptr;
  }
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    std::string temporary = temporaryName();
    Descriptor file = openAt(dir.get(), temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
    if (file.valid())
      return std::shared_ptr<DownloadFile>(
          new DownloadFile(std::move(dir), std::move(file), std::move(name), std::move(temporary)));
    *error = errno;
    if (errno != EEXIST) return nullptr;
  }
  return nullptr;
}

DownloadFile::DownloadFile(Descriptor directory, Descriptor file, std::string name,
                           std::string temporary)
    : directory_(std::move(directory)), file_(std::move(file)), name_(std::move(name)),
      temporary_(std::move(temporary)) {}

DownloadFile::~DownloadFile() {
  if (!placed_) ::unlinkat(directory_.get(), temporary_.c_str(), 0);
}

Status DownloadFile::Write(const uint8_t* data, size_t size, size_t* written) {
  *written = 0;
  while (*written < size) {
    if (!file_.valid()) return makeError(mrFile);
    const ssize_t n = ::write(file_.get(), data + *written, size - *written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error_ = n < 0 ? errno : ENOSPC;
      return makeError(mrFile);
    }
    *written += static_cast<size_t>(n);
  }
  return kOk;
}

Status DownloadFile::Read(uint8_t*, size_t, size_t* read) {
  *read = 0;
  return kOk;
}

DownloadFile::Placed DownloadFile::place(bool replace) {
  if (placed_ || !file_.valid()) return Placed::Failed;
  // A file system that writes back late reports a full disk only at the close.
  if (::close(file_.release()) != 0) {
    error_ = errno;
    return Placed::Failed;
  }
  const int dir = directory_.get();
  const int renamed = replace ? ::renameat(dir, temporary_.c_str(), dir, name_.c_str())
                              : renameNoReplace(dir, temporary_, name_);
  if (renamed == 0) {
    placed_ = true;
    return Placed::Done;
  }
  if (!replace && errno == EEXIST) return Placed::Exists;
  error_ = errno;
  return Placed::Failed;
}

} // namespace kivo::multi
