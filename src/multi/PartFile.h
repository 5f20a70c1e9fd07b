// PartFile: the Stream a sync's download writes: NAME.part beside NAME, kept when the
// download is cut so that a later run resumes it. A resumed download first receives the last
// bytes of the part again and compares them with it: only when they match is anything
// appended. On success the part gets the remote file's time and takes NAME.
#pragma once

#include "multi/Descriptor.h"

#include <kivoftp/Stream.h>

#include <cstdint>
#include <memory>
#include <string>

namespace kivo::multi {

class PartFile : public ResumingStream {
public:
  /// The part name in directory (its descriptor is duplicated): with keep above 0 the existing
  /// part's first keep bytes stay and the download, restarted overlap bytes before their end,
  /// is compared over those overlap bytes first; otherwise a new empty part. nullptr when it
  /// cannot be opened (*error: errno).
  static std::shared_ptr<PartFile> open(int directory, std::string partName, int64_t keep,
                                        int64_t overlap, int* error);

  /// Compares while the overlap lasts, then appends: mrRemoteChanged on a difference, mrFile
  /// when the file takes no more.
  Status Write(const uint8_t* data, size_t size, size_t* written) override;
  /// Not a source: nothing to read.
  Status Read(uint8_t* buffer, size_t capacity, size_t* read) override;

  /// The overlap differed from the part.
  bool mismatched() const { return mismatched_; }
  /// Why a write failed (errno; 0 when none did).
  int error() const { return error_; }
  /// The part's size now.
  int64_t size() const { return position_; }
  /// Sets the modification time (modified seconds, -1: leave it), closes the part and renames
  /// it over name in the directory. 0 or errno.
  int place(const std::string& name, int64_t modified);

private:
  PartFile(Descriptor directory, Descriptor file, std::string partName, int64_t keep,
           std::string overlap);

  Descriptor directory_;
  Descriptor file_;
  std::string partName_;
  int64_t position_;
  std::string overlap_;
  size_t compared_ = 0;
  bool mismatched_ = false;
  int error_ = 0;
};

/// The size of the regular file name in directory (not through a link); -1 when there is none.
/// modified: its modification time in seconds.
int64_t regularFileSize(int directory, const std::string& name, int64_t* modified = nullptr);

} // namespace kivo::multi
