// The local side of kivoftp's transfers.
#include "LocalFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

namespace kivoftp {
namespace {

std::string parentOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool writeAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

} // namespace

std::string checkCanCreate(const std::string& path) {
  struct stat info {};
  const std::string parent = parentOf(path);
  if (::stat(parent.c_str(), &info) != 0)
    return "cannot write " + path + ": " + std::strerror(errno);
  if (!S_ISDIR(info.st_mode)) return "cannot write " + path + ": " + std::strerror(ENOTDIR);
  if (::access(parent.c_str(), W_OK) != 0 && ::access(path.c_str(), W_OK) != 0)
    return "cannot write " + path + ": " + std::strerror(EACCES);
  if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
    return "cannot write " + path + ": " + std::strerror(EISDIR);
  return "";
}

std::string checkCanRead(const std::string& path) {
  if (path == "-") return "";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return "cannot read " + path + ": " + std::strerror(errno);
  struct stat info {};
  const bool statted = ::fstat(fd, &info) == 0;
  ::close(fd);
  if (!statted) return "cannot read " + path + ": " + std::strerror(errno);
  if (!S_ISREG(info.st_mode)) return "cannot read " + path + ": not a regular file";
  return "";
}

bool isDirectory(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool namesTerminal(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISCHR(info.st_mode)) return false;
  const int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  const bool terminal = ::isatty(fd) == 1;
  ::close(fd);
  return terminal;
}

int64_t fileSize(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? static_cast<int64_t>(info.st_size) : -1;
}

Parsed<DownloadFile> openDownload(const std::string& path, bool followLinks, bool resume) {
  const int noFollow = followLinks ? 0 : O_NOFOLLOW;
  struct stat info {};
  DownloadFile file;
  file.created = (followLinks ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info)) != 0;
  file.fd = ::open(path.c_str(),
                   O_WRONLY | O_CREAT | O_CLOEXEC | noFollow | (resume ? O_APPEND : O_TRUNC), 0644);
  if (file.fd >= 0) return file;
  // O_NOFOLLOW reports a link as ELOOP; say what it means here.
  if (errno == ELOOP && !followLinks)
    return Parsed<DownloadFile>::failure("a symbolic link is in the way; name the target with "
                                         "-o to write through it");
  return Parsed<DownloadFile>::failure(std::strerror(errno));
}

namespace {

// A copy of fd in an unnamed temporary file, each piece read converted by convert.
template <typename Convert> Parsed<int> temporaryCopy(int fd, Convert convert) {
  const char* base = std::getenv("TMPDIR");
  const std::string directory = base != nullptr && *base != '\0' ? base : "/tmp";
  const int copy = ::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (copy < 0)
    return Parsed<int>::failure("cannot make a temporary file in " + directory + ": " +
                                std::strerror(errno));
  std::vector<char> in(1 << 16);
  std::string out;
  for (;;) {
    ssize_t n = ::read(fd, in.data(), in.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(copy);
      return Parsed<int>::failure(std::string("cannot read: ") + std::strerror(errno));
    }
    if (n == 0) break;
    out.clear();
    convert(std::string_view(in.data(), static_cast<size_t>(n)), &out);
    if (!writeAll(copy, out.data(), out.size())) {
      ::close(copy);
      return Parsed<int>::failure("cannot write the temporary copy: " +
                                  std::string(std::strerror(errno)));
    }
  }
  ::lseek(copy, 0, SEEK_SET);
  return copy;
}

} // namespace

Parsed<int> crlfCopy(int fd) {
  bool lastWasCr = false;
  return temporaryCopy(fd, [&lastWasCr](std::string_view in, std::string* out) {
    for (char c : in) {
      if (c == '\n' && !lastWasCr) out->push_back('\r');
      out->push_back(c);
      lastWasCr = c == '\r';
    }
  });
}

Parsed<int> plainCopy(int fd) {
  return temporaryCopy(fd, [](std::string_view in, std::string* out) { out->assign(in); });
}

} // namespace kivoftp
