// ZipArchive: the archive object of the zip component. Entries are collected by Add and written
// by Save, which streams every file from disk into the archive file.
#pragma once

#include "transport/zip/ArchiveItem.h"
#include "transport/zip/ZipResult.h"

#include <kivoftp/Variant.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace kivo::transport {

class ZipArchive : public Object {
public:
  /// Forgets every entry added so far.
  void Clear();

  /// Adds source: a string names a local file (one entry under its base name) or a directory
  /// (its tree); a byte array is in-memory data stored as one entry named DataName.
  /// recurse (non-zero): a directory's subfolders are included. storeFolderName (non-zero): the
  /// entries of a directory start with the directory's own name. level: deflate level 1-9, 0 for
  /// the default (12004 otherwise). skipLinks (non-zero): symbolic links inside a tree are left
  /// out; otherwise a link to a file is stored as that file. A name already held fails; on any
  /// failure the archive keeps the entries it had.
  ZipResult Add(const Variant& source, int32_t recurse, int32_t storeFolderName, int32_t level,
                int32_t skipLinks);

  /// Writes the entries to the archive file named by fileName (a string). update 0: the file
  /// is created, replacing an existing one; non-zero: the entries are added to an existing
  /// archive (replacing entries of the same name) or a new one. Fails when no entry was added.
  ZipResult Save(const Variant& fileName, int32_t update);

  /// Entry name of in-memory data ("data" until set).
  Status get_DataName(std::string* out) const;
  /// Sets it; 12001 for a name that is empty, absolute, holds "..", or names a folder.
  Status put_DataName(const std::string& name);

private:
  ZipResult append(std::vector<ArchiveItem> items, int32_t level);

  std::vector<ArchiveItem> items_;
  std::set<std::string> names_;
  std::string dataName_ = "data";
};

} // namespace kivo::transport
