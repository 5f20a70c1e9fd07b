#include "multi/LocalTree.h"

#include "multi/Names.h"

#include <cerrno>
#include <sys/stat.h>

namespace kivo::multi {

int LocalTree::directory(std::string_view rel) {
  if (open_.valid() && rel == openRel_) return open_.get();
  open_ = Descriptor();
  Descriptor current;
  int at = root_;
  for (std::string_view component : pathComponents(rel)) {
    if (component == ".") continue;
    const std::string name(component);
    Descriptor next = openSubdirectory(at, name);
    if (!next.valid() && errno == ENOENT && ::mkdirat(at, name.c_str(), 0777) == 0)
      next = openSubdirectory(at, name);
    if (!next.valid()) {
      error_ = errno;
      return -1;
    }
    current = std::move(next);
    at = current.get();
  }
  if (!current.valid()) return root_;
  open_ = std::move(current);
  openRel_ = rel;
  return open_.get();
}

std::string joinedLocalPath(const std::string& path, std::string_view rel) {
  std::string joined = path;
  if (joined.empty() || joined.back() != '/') joined += '/';
  for (std::string_view component : pathComponents(rel)) {
    if (component == ".") continue;
    joined += component;
    joined += '/';
  }
  return joined;
}

} // namespace kivo::multi
