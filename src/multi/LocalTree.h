// LocalTree: the directories of a download tree below its destination, entered and made
// relative to the destination's descriptor, never through a symbolic link.
#pragma once

#include "multi/Descriptor.h"

#include <string>
#include <string_view>

namespace kivo::multi {

class LocalTree {
public:
  /// root: the destination directory (borrowed; it must stay open).
  explicit LocalTree(int root) : root_(root) {}

  /// The directory rel below the root (components at "/" and "\"; "." ones left out), made
  /// where missing; -1 when a component can be neither entered nor made, as when a symbolic
  /// link or a file stands in its place. The last directory asked for is kept open.
  int directory(std::string_view rel);
  /// Why the last directory() gave -1 (an errno value).
  int error() const { return error_; }

private:
  int root_;
  std::string openRel_;
  Descriptor open_;
  int error_ = 0;
};

/// path, "/" and each component of rel ("." ones left out), each followed by "/".
std::string joinedLocalPath(const std::string& path, std::string_view rel);

} // namespace kivo::multi
