// Ftp::MGet, Ftp::MPut and the WalkTree, MaxTreeDepth, MaxTreeEntries, Parallel, Retries and
// RetryDelay properties: argument checks and the call's set-up; the work itself is MultiGet's and
// MultiPut's.
#include "host/MultiFileAccess.h"
#include "multi/Descriptor.h"
#include "multi/MultiFileCall.h"
#include "multi/MultiGet.h"
#include "multi/MultiPut.h"

#include <kivoftp/Constants.h>
#include <kivoftp/Ftp.h>

#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace kivo {
namespace {

// The full path of a directory, symbolic links resolved; the path as given when that fails.
std::string fullPath(const std::string& path) {
  const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                             &std::free);
  return resolved ? std::string(resolved.get()) : path;
}

} // namespace

kivo::Status Ftp::MGet(const std::string& source, const std::string& destination,
                       const Variant& filesTransferred, const Variant& fileErrors) {
  multi::MultiFileCall call(*this);
  // The destination is held open and worked in by descriptor: the process's current directory
  // never moves, even while other threads rely on it.
  const std::string target = destination.empty() ? "." : destination;
  const multi::Descriptor directory = multi::openAt(AT_FDCWD, target, O_PATH | O_DIRECTORY);
  if (!directory.valid() || ::faccessat(directory.get(), ".", X_OK, AT_EACCESS) != 0)
    return call.recordError(mrInvalidParam2);
  if (kivo::Status refused = call.resolveCollections(filesTransferred, fileErrors, false);
      failed(refused))
    return refused;
  multi::MultiGet download(*this, call, directory.get(), fullPath(target));
  download.run(source);
  return call.result();
}

kivo::Status Ftp::MPut(const std::string& source, const std::string& destination,
                       const Variant& filesTransferred, const Variant& fileErrors) {
  multi::MultiFileCall call(*this);
  if (!destination.empty()) {
    std::string saved;
    get_Directory(&saved);
    const kivo::Status entered = put_Directory(destination);
    if (!saved.empty()) put_Directory(saved);
    if (failed(entered)) return call.recordError(mrInvalidParam2);
  }
  if (kivo::Status refused = call.resolveCollections(filesTransferred, fileErrors, true);
      failed(refused))
    return refused;
  const multi::Descriptor here = multi::openAt(AT_FDCWD, ".", O_PATH | O_DIRECTORY);
  std::string remoteDestination = destination;
  if (!remoteDestination.empty() && remoteDestination.back() != '/') remoteDestination += '/';
  multi::MultiPut upload(*this, call, here.get());
  upload.run(source, remoteDestination);
  return call.result();
}

kivo::Status Ftp::get_WalkTree(bool* out) const {
  // The access object only reads here.
  *out = host::MultiFileAccess(const_cast<Ftp&>(*this)).walkTree();
  return kOk;
}

kivo::Status Ftp::put_WalkTree(bool value) {
  host::MultiFileAccess(*this).setWalkTree(value);
  return kOk;
}

kivo::Status Ftp::get_MaxTreeDepth(int32_t* out) const {
  // The access object only reads here.
  *out = host::MultiFileAccess(const_cast<Ftp&>(*this)).maxTreeDepth();
  return kOk;
}

kivo::Status Ftp::put_MaxTreeDepth(int32_t value) {
  host::MultiFileAccess access(*this);
  if (value < 1) return access.recordError(mrInvalidParam1);
  access.setMaxTreeDepth(value);
  return kOk;
}

kivo::Status Ftp::get_MaxTreeEntries(int32_t* out) const {
  // The access object only reads here.
  *out = host::MultiFileAccess(const_cast<Ftp&>(*this)).maxTreeEntries();
  return kOk;
}

kivo::Status Ftp::put_MaxTreeEntries(int32_t value) {
  host::MultiFileAccess access(*this);
  if (value < 1) return access.recordError(mrInvalidParam1);
  access.setMaxTreeEntries(value);
  return kOk;
}

kivo::Status Ftp::get_Parallel(int32_t* out) const {
  // The access object only reads here.
  *out = host::MultiFileAccess(const_cast<Ftp&>(*this)).parallel();
  return kOk;
}

kivo::Status Ftp::put_Parallel(int32_t value) {
  host::MultiFileAccess(*this).setParallel(value);
  return kOk;
}

kivo::Status Ftp::get_Retries(int32_t* out) const {
  // The access object only reads here.
  *out = host::MultiFileAccess(const_cast<Ftp&>(*this)).retries();
  return kOk;
}

kivo::Status Ftp::put_Retries(int32_t value) {
  host::MultiFileAccess access(*this);
  if (value < 0 || value > kMaxRetries) return access.recordError(mrInvalidParam1);
  access.setRetries(value);
  return kOk;
}

kivo::Status Ftp::get_RetryDelay(int32_t* out) const {
  // The access object only reads here.
  *out = host::MultiFileAccess(const_cast<Ftp&>(*this)).retryDelay();
  return kOk;
}

kivo::Status Ftp::put_RetryDelay(int32_t value) {
  host::MultiFileAccess access(*this);
  if (value < 0 || value > kMaxRetryDelay) return access.recordError(mrInvalidParam1);
  access.setRetryDelay(value);
  return kOk;
}

} // namespace kivo
