// ArchiveItem: one entry an archive will hold when it is saved, and the walk that collects the
// entries of a file or directory tree.
#pragma once

#include "transport/zip/ZipResult.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kivo::transport {

struct ArchiveItem {
  enum class Kind { File, Directory, Data };

  Kind kind = Kind::File;
  std::string entryName;     ///< name inside the archive; a directory's ends in '/'
  std::string path;          ///< the local file (File)
  std::vector<uint8_t> data; ///< the content (Data)
  int32_t level = 0;         ///< deflate level 1-9, 0 for the default
};

struct TreeOptions {
  bool recurse = true;         ///< a directory's subfolders are walked too
  bool storeFolderName = true; ///< entries of a directory start with the directory's own name
  bool skipLinks = false;      ///< symbolic links inside a tree are skipped
};

/// The entries for a local path: a file gives one entry under its base name; a directory gives
/// its files (sorted by name) and folders, named relative to it. Inside a tree a symbolic link to
/// a file is stored as that file unless skipLinks is set; links to folders are never descended
/// (no loop can form) and special files are skipped. Appends to *items only on success.
ZipResult collectSource(const std::string& path, const TreeOptions& options,
                        std::vector<ArchiveItem>* items);

} // namespace kivo::transport
