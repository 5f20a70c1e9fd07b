// Descriptor: an owned file descriptor, and the openat calls the multi-file operations make.
#pragma once

#include <string>

namespace kivo::multi {

/// Owns a file descriptor; closes it on destruction.
class Descriptor {
public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor();
  Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
  Descriptor& operator=(Descriptor&& other) noexcept;
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  /// Gives up ownership.
  int release();

private:
  int fd_ = -1;
};

/// openat(2) with close-on-exec, retried when interrupted.
Descriptor openAt(int directory, const std::string& name, int flags, unsigned mode = 0);

/// The directory name below directory, entered without following a symbolic link (O_PATH).
Descriptor openSubdirectory(int directory, const std::string& name);

/// The directory at path (symbolic links followed: the caller named it) for listing its
/// entries; relative paths start at directory.
Descriptor openListable(int directory, const std::string& path);

} // namespace kivo::multi
