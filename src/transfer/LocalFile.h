// Local files of transfers: opening for download and upload, probing, the pre-download check.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kivo::transfer {

/// An open local file descriptor, closed on destruction.
class LocalFile {
public:
  LocalFile() = default;
  ~LocalFile();
  LocalFile(LocalFile&& other) noexcept;
  LocalFile& operator=(LocalFile&& other) noexcept;
  LocalFile(const LocalFile&) = delete;
  LocalFile& operator=(const LocalFile&) = delete;

  /// Download target. restartOffset 0: created, replacing an existing file. Otherwise the
  /// existing file positioned at restartOffset, or a new file when none exists.
  static LocalFile openForDownload(const std::string& path, int64_t restartOffset);
  /// Upload source: an existing file positioned at restartOffset.
  static LocalFile openForUpload(const std::string& path, int64_t restartOffset);
  /// Creates the file empty, replacing an existing one, and closes it; false on failure.
  static bool createEmpty(const std::string& path);

  bool isOpen() const { return fd_ >= 0; }
  /// The open descriptor (-1 when closed), for moves the kernel makes itself.
  int descriptor() const { return fd_; }
  /// The file's current size; -1 when it cannot be read.
  int64_t size() const;
  /// Writes every byte at the current position; false when the file took fewer.
  bool writeAll(const uint8_t* data, size_t size);
  /// Reads up to capacity bytes; 0 at the end of the file or on failure.
  size_t read(uint8_t* buffer, size_t capacity);
  void close();

private:
  explicit LocalFile(int fd) : fd_(fd) {}
  int fd_ = -1;
};

/// Outcome of probing a local file as an upload source.
enum class ProbeResult { Found, NotFound, Failed };

/// Opens the file for reading and notes its size. NotFound covers a missing file or path
/// and an invalid or over-long name; a directory or any other failure is Failed.
ProbeResult probeLocalFile(const std::string& path, int64_t* size);

/// The check before a download: the target is an existing writable file, or a file that can
/// be created there (it is created and removed again). An existing file is never changed.
bool checkDownloadTarget(const std::string& path);

/// The text after the last "/" or "\"; the whole path without separators; "" after a
/// trailing separator.
std::string baseName(std::string_view path);

} // namespace kivo::transfer
