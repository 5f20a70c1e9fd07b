// DownloadFile: the Stream a multi-file download is written to. The bytes go to a temporary
// file beside the final name, which appears only once the download has succeeded, so a download
// that fails half-way never leaves a file that looks complete.
#pragma once

#include "multi/Descriptor.h"

#include <kivoftp/Stream.h>

#include <memory>
#include <string>

namespace kivo::multi {

class DownloadFile : public Stream {
public:
  /// A new temporary file in the directory (its descriptor is duplicated), to become name
  /// there; nullptr when it cannot be made (*error: why, an errno value).
  static std::shared_ptr<DownloadFile> create(int directory, std::string name, int* error);
  /// Removes the temporary file unless it was placed.
  ~DownloadFile() override;
  DownloadFile(const DownloadFile&) = delete;
  DownloadFile& operator=(const DownloadFile&) = delete;

  Status Write(const uint8_t* data, size_t size, size_t* written) override;
  /// Nothing to read: a download target.
  Status Read(uint8_t* buffer, size_t capacity, size_t* read) override;

  enum class Placed { Done, Exists, Failed };
  /// Closes the file and gives it its final name. With replace false an entry of that name
  /// stays as it is (Exists); otherwise the name is replaced (a symbolic link there itself, not
  /// its target).
  Placed place(bool replace);
  /// Why the last write or place failed (an errno value; 0 when none did).
  int error() const { return error_; }

private:
  DownloadFile(Descriptor directory, Descriptor file, std::string name, std::string temporary);

  Descriptor directory_;
  Descriptor file_;
  std::string name_;
  std::string temporary_;
  bool placed_ = false;
  int error_ = 0;
};

} // namespace kivo::multi
