#include "multi/LocalSearch.h"

#include "multi/Names.h"

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kivo::multi {
namespace {

LocalEntry::Kind kindOf(int directory, const dirent& entry) {
  switch (entry.d_type) {
  case DT_REG:
    return LocalEntry::Kind::File;
  case DT_DIR:
    return LocalEntry::Kind::Directory;
  case DT_LNK:
    return LocalEntry::Kind::Link;
  case DT_UNKNOWN:
    break;
  default:
    return LocalEntry::Kind::Other;
  }
  struct stat info {};
  if (::fstatat(directory, entry.d_name, &info, AT_SYMLINK_NOFOLLOW) != 0)
    return LocalEntry::Kind::Other;
  if (S_ISREG(info.st_mode)) return LocalEntry::Kind::File;
  if (S_ISDIR(info.st_mode)) return LocalEntry::Kind::Directory;
  if (S_ISLNK(info.st_mode)) return LocalEntry::Kind::Link;
  return LocalEntry::Kind::Other;
}

} // namespace

std::vector<LocalEntry> searchDirectory(int directory, std::string_view pattern) {
  std::vector<LocalEntry> found;
  const int listed = ::fcntl(directory, F_DUPFD_CLOEXEC, 0);
  if (listed < 0) return found;
  DIR* stream = ::fdopendir(listed);
  if (stream == nullptr) {
    ::close(listed);
    return found;
  }
  ::rewinddir(stream);
  while (const dirent* entry = ::readdir(stream)) {
    if (matchesLocalPattern(pattern, entry->d_name))
      found.push_back({entry->d_name, kindOf(directory, *entry)});
  }
  ::closedir(stream);
  std::sort(found.begin(), found.end(),
            [](const LocalEntry& a, const LocalEntry& b) { return a.name < b.name; });
  return found;
}

} // namespace kivo::multi
