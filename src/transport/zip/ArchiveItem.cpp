// The walk of a local file or directory tree into archive entries.
#include "transport/zip/ArchiveItem.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <memory>
#include <sys/stat.h>

namespace kivo::transport {
namespace {

std::string withoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/')
    path.pop_back();
  return path;
}

std::string lastComponent(const std::string& given) {
  const std::string path = withoutTrailingSlashes(given);
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

/// The directory's own name, resolved so that "." and ".." name the real folder; "" for "/".
std::string folderName(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                       &std::free);
  const std::string name = lastComponent(resolved ? resolved.get() : path);
  return name == "/" ? std::string() : name;
}

ZipResult cannotRead(const std::string& path) {
  return zipFailure("Cannot read " + quotedName(path) + ": " + std::strerror(errno));
}

struct FolderCloser {
  void operator()(DIR* folder) const { ::closedir(folder); }
};

/// The names in a directory (without "." and ".."), sorted.
ZipResult listFolder(const std::string& path, std::vector<std::string>* names) {
  std::unique_ptr<DIR, FolderCloser> folder(::opendir(path.c_str()));
  if (!folder) return cannotRead(path);
  errno = 0;
  while (const dirent* entry = ::readdir(folder.get())) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names->push_back(name);
    errno = 0;
  }
  if (errno != 0) return cannotRead(path);
  std::sort(names->begin(), names->end());
  return {};
}

class TreeWalk {
public:
  TreeWalk(const TreeOptions& options, std::vector<ArchiveItem>* items)
      : options_(options), items_(items) {}

  ZipResult walk(const std::string& folder, const std::string& prefix) {
    std::vector<std::string> names;
    if (ZipResult listed = listFolder(folder, &names); !listed.ok()) return listed;
    for (const std::string& name : names) {
      const std::string path = folder + "/" + name;
      struct stat status;
      if (::lstat(path.c_str(), &status) != 0) return cannotRead(path);
      if (S_ISLNK(status.st_mode)) {
        if (!options_.skipLinks && ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode))
          addFile(prefix + name, path);
      } else if (S_ISREG(status.st_mode)) {
        addFile(prefix + name, path);
      } else if (S_ISDIR(status.st_mode) && options_.recurse) {
        addDirectory(prefix + name + "/");
        if (ZipResult walked = walk(path, prefix + name + "/"); !walked.ok()) return walked;
      }
    }
    return {};
  }

  void addFile(const std::string& entryName, const std::string& path) {
    items_->push_back({ArchiveItem::Kind::File, entryName, path, {}, 0});
  }
  void addDirectory(const std::string& entryName) {
    items_->push_back({ArchiveItem::Kind::Directory, entryName, {}, {}, 0});
  }

private:
  const TreeOptions& options_;
  std::vector<ArchiveItem>* items_;
};

} // namespace

ZipResult collectSource(const std::string& given, const TreeOptions& options,
                        std::vector<ArchiveItem>* items) {
  // The files are read when the archive is saved, perhaps from another current directory.
  std::error_code error;
  const std::string path = given.empty() ? given : std::filesystem::absolute(given, error).string();
  struct stat status;
  if (::stat(path.c_str(), &status) != 0)
    return zipFailure("Cannot add " + quotedName(given) + ": " + std::strerror(errno));
  std::vector<ArchiveItem> collected;
  TreeWalk walk(options, &collected);
  if (S_ISREG(status.st_mode)) {
    walk.addFile(lastComponent(path), path);
  } else if (S_ISDIR(status.st_mode)) {
    std::string prefix;
    if (options.storeFolderName && !(prefix = folderName(path)).empty()) {
      prefix += "/";
      walk.addDirectory(prefix);
    }
    if (ZipResult walked = walk.walk(withoutTrailingSlashes(path), prefix); !walked.ok())
      return walked;
  } else {
    return zipFailure("Cannot add " + quotedName(given) + ": not a file or directory");
  }
  items->insert(items->end(), std::make_move_iterator(collected.begin()),
                std::make_move_iterator(collected.end()));
  return {};
}

} // namespace kivo::transport
