// Writing collected entries into an archive file with libzip.
#pragma once

#include "transport/zip/ArchiveItem.h"
#include "transport/zip/ZipResult.h"

#include <string>
#include <vector>

namespace kivo::transport {

/// Writes items to the archive at path: replaced (update false) or extended, entries of the
/// same name replaced (update true). libzip reads each file when the archive is written and
/// writes to a temporary file beside path that replaces it at the end, so neither the sources nor
/// the archive are held in memory, and a failed write leaves an existing file as it was.
ZipResult writeArchive(const std::string& path, const std::vector<ArchiveItem>& items, bool update);

} // namespace kivo::transport
