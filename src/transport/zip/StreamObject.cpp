// The stream component: a named file, a private folder for temporary ones, and their removal.
#include "transport/zip/StreamObject.h"

#include <kivoftp/Constants.h>

#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kivo::transport {
namespace {

/// Removes the files a private folder still holds (a writer's leftovers), then the folder.
/// Nothing below it is followed: entries are removed by name inside the folder's descriptor.
void removePrivateFolder(const std::string& folder) {
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.valid()) {
    std::vector<std::string> names;
    if (DIR* listing = ::fdopendir(::dup(fd.get()))) {
      while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
      }
      ::closedir(listing);
    }
    for (const std::string& name : names)
      ::unlinkat(fd.get(), name.c_str(), 0);
  }
  ::rmdir(folder.c_str());
}

} // namespace

std::shared_ptr<StreamObject> StreamObject::create() {
  return std::shared_ptr<StreamObject>(new StreamObject());
}

StreamObject::~StreamObject() {
  release();
}

void StreamObject::release() {
  writer_.reset();
  reader_.reset();
  if (deleteOnRelease_ && !fileName_.empty()) {
    ::unlink(fileName_.c_str());
    if (!privateFolder_.empty()) removePrivateFolder(privateFolder_);
  }
  fileName_.clear();
  privateFolder_.clear();
}

Status StreamObject::get_Mode(int32_t* out) const {
  *out = mode_;
  return kOk;
}

Status StreamObject::put_Mode(int32_t mode) {
  if (mode < kModeRead || mode > kModeTemporary) return makeError(mrInvalidParam1);
  mode_ = mode;
  return kOk;
}

Status StreamObject::get_FileName(std::string* out) const {
  *out = fileName_;
  return kOk;
}

Status StreamObject::put_FileName(const std::string& name) {
  const size_t slash = name.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
  if (base.empty()) return makeError(mrInvalidParam1);
  release();
  if (mode_ != kModeTemporary) {
    fileName_ = name;
    return kOk;
  }
  std::string pattern = folder + "kivoftp-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return makeError(mrFile);
  privateFolder_ = pattern;
  fileName_ = pattern + "/" + base;
  return kOk;
}

Status StreamObject::get_Option(bool* out) const {
  *out = deleteOnRelease_;
  return kOk;
}

Status StreamObject::put_Option(bool deleteOnRelease) {
  deleteOnRelease_ = deleteOnRelease;
  return kOk;
}

Status StreamObject::Write(const uint8_t* data, size_t size, size_t* written) {
  *written = 0;
  if (mode_ == kModeRead || fileName_.empty()) return makeError(mrFile);
  if (!writer_.valid()) {
    // Nothing but this object writes in a private folder: a link there is never followed.
    const int noFollow = privateFolder_.empty() ? 0 : O_NOFOLLOW;
    writer_ = UniqueFd(
        ::open(fileName_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | noFollow, 0666));
  }
  if (!writer_.valid() || !writeAll(writer_.get(), data, size)) return makeError(mrFile);
  *written = size;
  return kOk;
}

Status StreamObject::Read(uint8_t* buffer, size_t capacity, size_t* read) {
  *read = 0;
  if (mode_ == kModeWrite || fileName_.empty()) return makeError(mrFile);
  if (!reader_.valid()) reader_ = UniqueFd(::open(fileName_.c_str(), O_RDONLY | O_CLOEXEC));
  if (!reader_.valid()) return makeError(mrFile);
  ssize_t count;
  do {
    count = ::read(reader_.get(), buffer, capacity);
  } while (count < 0 && errno == EINTR);
  if (count < 0) return makeError(mrFile);
  *read = static_cast<size_t>(count);
  return kOk;
}

} // namespace kivo::transport
