// Local files of transfers: opening for download and upload, probing, the pre-download check.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kivo::transfer {

/// An open local file descriptor, closed on destruction. A download that replaces a file is
/// written beside it and takes its name only when replaceTarget() is called; until then the
/// file of that name stays as it was, and the file beside it goes with the object.
class LocalFile {
public:
  LocalFile() = default;
  ~LocalFile();
  LocalFile(LocalFile&& other) noexcept;
  LocalFile& operator=(LocalFile&& other) noexcept;
  LocalFile(const LocalFile&) = delete;
  LocalFile& operator=(const LocalFile&) = delete;

  /// Download target. restartOffset 0: a new file beside path (a hidden name in path's
  /// directory, created without following links), with the permission bits of the file it is
  /// to replace; a device, a pipe or a link to one is written in place, as a stream. Otherwise
  /// the existing file itself, positioned at restartOffset, or a new file when none exists.
  static LocalFile openForDownload(const std::string& path, int64_t restartOffset);
  /// A private file nobody else sees until the transfer is over (the temporary archive of a
  /// zip download): created in place, replacing one of that name.
  static LocalFile createPrivate(const std::string& path);
  /// Upload source: an existing file positioned at restartOffset.
  static LocalFile openForUpload(const std::string& path, int64_t restartOffset);
  /// Puts an empty file in place of path (replacing the name, never writing through a link
  /// there); false on failure, and path stays as it was.
  static bool createEmpty(const std::string& path);

  /// A download written beside its target takes the target's name (a link of that name is
  /// replaced, not followed); closes the file first. False when it cannot (the file beside it
  /// is removed). True at once for a file opened in place.
  bool replaceTarget();
  /// Closes the file and removes the one written beside its target, unless it took its name.
  void discard();

  bool isOpen() const { return fd_ >= 0; }
  /// A download written beside its target that has not taken the target's name yet.
  bool writesBeside() const { return !beside_.empty(); }
  /// The open descriptor (-1 when closed), for moves the kernel makes itself.
  int descriptor() const { return fd_; }
  /// The file's current size; -1 when it cannot be read.
  int64_t size() const;
  /// Writes every byte at the current position; false when the file took fewer.
  bool writeAll(const uint8_t* data, size_t size);
  /// Reads up to capacity bytes; 0 at the end of the file, -1 when the read failed.
  int64_t read(uint8_t* buffer, size_t capacity);
  void close();

private:
  explicit LocalFile(int fd) : fd_(fd) {}
  int fd_ = -1;
  /// For a download written beside its target: the file's own path and the target's.
  std::string beside_;
  std::string target_;
};

/// Outcome of probing a local file as an upload source.
enum class ProbeResult { Found, NotFound, Failed };

/// Opens the file for reading and notes its size. NotFound covers a missing file or path
/// and an invalid or over-long name; a directory or any other failure is Failed.
ProbeResult probeLocalFile(const std::string& path, int64_t* size);

/// The check before a download: with restartOffset 0, a file can be written beside the
/// target (one is created and removed again), and an existing target is a writable file or a
/// link (which is replaced); otherwise the target is an existing writable file, or a file
/// that can be created there (it is created and removed again). An existing file is never
/// changed.
bool checkDownloadTarget(const std::string& path, int64_t restartOffset = 0);

/// The text after the last "/" or "\"; the whole path without separators; "" after a
/// trailing separator.
std::string baseName(std::string_view path);

} // namespace kivo::transfer
