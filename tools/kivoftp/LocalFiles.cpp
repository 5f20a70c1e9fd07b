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

namespace {

// Where the symbolic links of path lead (a dangling one: where it points).
std::string resolvedLinks(std::string path) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) break;
    std::vector<char> target(static_cast<size_t>(info.st_size) + 256);
    const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n <= 0) break;
    const std::string next(target.data(), static_cast<size_t>(n));
    path = next.front() == '/' ? next : parentOf(path) + "/" + next;
  }
  return path;
}

constexpr const char* kLinkInTheWay =
    "a symbolic link is in the way; name the target with -o to write through it";

} // namespace

Parsed<DownloadPlace> planDownloadPlace(const std::string& path, bool followLinks) {
  DownloadPlace place{path, ""};
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
    if (!followLinks) return Parsed<DownloadPlace>::failure(kLinkInTheWay);
    place.target = resolvedLinks(path);
  }
  if (::stat(place.target.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
    if (S_ISDIR(info.st_mode)) return Parsed<DownloadPlace>::failure(std::strerror(EISDIR));
    return place;
  }
  place.part = place.target + ".part";
  return place;
}

Parsed<int> openDownloadFile(const std::string& path, bool append, bool followLinks) {
  struct stat info {};
  const bool special = ::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode);
  const int flags = O_WRONLY | O_CLOEXEC | (followLinks ? 0 : O_NOFOLLOW) |
                    (special ? 0 : O_CREAT | (append ? O_APPEND : O_TRUNC));
  const int fd = ::open(path.c_str(), flags, 0644);
  if (fd >= 0) return fd;
  // O_NOFOLLOW reports a link as ELOOP; say what it means here.
  if (errno == ELOOP && !followLinks) return Parsed<int>::failure(kLinkInTheWay);
  return Parsed<int>::failure(std::strerror(errno));
}

std::string placeDownload(const DownloadPlace& place, int fd) {
  struct stat replaced {};
  if (::stat(place.target.c_str(), &replaced) == 0 && S_ISREG(replaced.st_mode))
    ::fchmod(fd, replaced.st_mode & 07777);
  if (::rename(place.part.c_str(), place.target.c_str()) != 0) return std::strerror(errno);
  return "";
}

int64_t regularFileSize(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return -1;
  return static_cast<int64_t>(info.st_size);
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
