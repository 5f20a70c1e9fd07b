// Extraction of an archive into a directory, entry by entry, never writing outside it.
#pragma once

#include "transport/zip/ZipResult.h"

#include <cstdint>
#include <string>

namespace kivo::transport {

/// The bound on the uncompressed content of an archive when none is set: 4 GiB, or 200 times
/// the archive's size when that is larger.
uint64_t defaultExtractLimit(uint64_t archiveSize);

struct ExtractOptions {
  bool usePaths =
      true; ///< entries keep their folders; otherwise every file lands directly in the directory
  bool keepExisting =
      false; ///< an existing file is left alone (its entry skipped) instead of replaced
  bool createDirectory = true; ///< a missing extraction directory is created (with its parents)
  uint64_t limit = 0;          ///< bound on the uncompressed total; 0 = defaultExtractLimit
};

/// Extracts every entry of the archive at archivePath below directory. The whole archive is
/// checked first and refused, with nothing written, when an entry name is absolute or holds
/// "..", an entry is a symbolic link or a special file, an entry is encrypted or compressed
/// with an unsupported method, or the declared sizes add up to more than the bound. While
/// writing, an entry that yields more bytes than it declared ends the extraction. Folders are
/// entered without following symbolic links, and each file is written under a temporary name
/// and renamed into place, so nothing is written through an existing link.
ZipResult extractArchive(const std::string& archivePath, const std::string& directory,
                         const ExtractOptions& options);

} // namespace kivo::transport
