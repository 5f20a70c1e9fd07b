// SmallFileSystem: a tmpfs of a few kilobytes (or a read-only one) mounted on a directory for
// one test, to meet a full disk or a read-only file system for real. Mounting needs root; a
// test skips when the mount is refused.
#pragma once

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace kivo::test {

class SmallFileSystem {
public:
  /// Mounts a tmpfs of sizeKiB on directory (an existing, empty one), read-only when asked.
  SmallFileSystem(std::string directory, int sizeKiB, bool readOnly = false)
      : directory_(std::move(directory)) {
    const std::string options = "size=" + std::to_string(sizeKiB) + "k,mode=0777";
    if (::mount("tmpfs", directory_.c_str(), "tmpfs", readOnly ? MS_RDONLY : 0, options.c_str()) ==
        0)
      mounted_ = true;
    else
      refusal_ = std::strerror(errno);
  }
  ~SmallFileSystem() {
    if (mounted_) ::umount2(directory_.c_str(), MNT_DETACH);
  }
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;

  bool mounted() const { return mounted_; }
  /// Why the mount was refused.
  const std::string& refusal() const { return refusal_; }

private:
  std::string directory_;
  bool mounted_ = false;
  std::string refusal_;
};

} // namespace kivo::test
