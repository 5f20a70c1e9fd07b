// ZipComponent: the zip component's main object. It holds one archive object (Archive) for
// building archives and extracts archives into directories (Extract).
#pragma once

#include "transport/zip/ZipArchive.h"
#include "transport/zip/ZipResult.h"

#include <kivoftp/Status.h>
#include <kivoftp/Variant.h>

#include <cstdint>
#include <memory>
#include <string>

namespace kivo::transport {

class ZipComponent : public Object {
public:
  /// A new component with an empty archive object; nullptr when the component is unavailable
  /// (see setZipComponentAvailable).
  static std::shared_ptr<ZipComponent> create();

  /// The component's archive object (the same one on every call).
  Status get_Archive(std::shared_ptr<ZipArchive>* out) const;

  /// Extracts the archive fileName below directory. usePaths (non-zero): entries keep their
  /// folders; 0: every file lands directly in directory. keepExisting (non-zero): existing files
  /// are left alone; 0: they are replaced. createDirectory (non-zero): a missing directory is
  /// created. Entries that would land outside directory, links, special files and archives
  /// whose content exceeds MaxExtractSize are refused (see extractArchive).
  ZipResult Extract(const std::string& fileName, const std::string& directory, int32_t usePaths,
                    int32_t keepExisting, int32_t createDirectory) const;

  /// Bound on the uncompressed content of an extracted archive; 0 (the default) stands for
  /// 4 GiB or 200 times the archive's size, whichever is larger.
  Status get_MaxExtractSize(int64_t* out) const;
  /// Sets it; 12001 for a negative value.
  Status put_MaxExtractSize(int64_t bytes);

private:
  ZipComponent() = default;

  std::shared_ptr<ZipArchive> archive_ = std::make_shared<ZipArchive>();
  uint64_t maxExtractSize_ = 0;
};

/// Test seam: makes the component unavailable (create() returns nullptr), as if it were not
/// installed.
void setZipComponentAvailable(bool available);

} // namespace kivo::transport
