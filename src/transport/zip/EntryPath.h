// EntryPath: where an archive entry lands below the extraction directory, and the check that
// keeps it there.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivo::transport {

/// The folders to walk (or create) below the extraction directory, in order, and the file name
/// inside the last of them (empty for a directory entry).
struct EntryPath {
  std::vector<std::string> folders;
  std::string leaf;

  bool isDirectory() const { return leaf.empty(); }
};

/// Splits an entry name at '/' and '\' (archives made on Windows use either); empty and "."
/// components are dropped, and a name ending in a separator (or in ".") is a directory. An absolute
/// name, a ".." component, a NUL byte or a name with nothing left is refused (nullopt): none of
/// them can land inside the extraction directory as the archive means it.
std::optional<EntryPath> safeEntryPath(std::string_view name);

} // namespace kivo::transport
