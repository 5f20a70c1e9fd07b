// The local wildcard search of MPut: the entries of one directory whose names match a pattern.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kivo::multi {

/// One entry found, as it is in the directory (a symbolic link is not followed).
struct LocalEntry {
  enum class Kind { File, Directory, Link, Other };
  std::string name;
  Kind kind = Kind::Other;
};

/// The entries of the directory (an open, listable descriptor) whose names match pattern by the
/// local rule ("*.*" matches every name), "." and ".." included when they match, in byte order
/// of their names. Empty when the directory cannot be read.
std::vector<LocalEntry> searchDirectory(int directory, std::string_view pattern);

} // namespace kivo::multi
