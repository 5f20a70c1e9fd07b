#include "multi/MultiPut.h"

#include "multi/Names.h"
#include "multi/RetryRule.h"

#include <kivoftp/Constants.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

namespace kivo::multi {
namespace {

bool isDot(const std::string& name) {
  return name == "." || name == "..";
}

// The entry, following a symbolic link, is a directory.
bool leadsToDirectory(int directory, const std::string& name) {
  struct stat info {};
  return ::fstatat(directory, name.c_str(), &info, 0) == 0 && S_ISDIR(info.st_mode);
}

} // namespace

MultiPut::MultiPut(Ftp& ftp, MultiFileCall& call, int here) : ftp_(ftp), call_(call), here_(here) {
  int32_t timeOut = 0;
  ftp_.get_TimeOut(&timeOut);
  blocking_ = timeOut != 0;
  ftp_.get_Parallel(&parallel_);
  if (!blocking_ || !call_.access().poolCanLogIn()) parallel_ = 1;
  const int32_t retries = call_.access().retries();
  if (blocking_ && retries > 0) {
    steps_ = std::make_unique<SessionSteps>(ftp_, call_);
    steps_->setRetries(retries, call_.access().retryDelay(), "",
                       [this](const std::string& what, const std::string& why, int32_t attempt,
                              int32_t attempts, int32_t delayMs) {
                         call_.access().fireRetrying(what, why, attempt, attempts, delayMs);
                       });
    // The remote paths are relative to the directory the call began in: a new login comes
    // back there (asked for once unless it is known already).
    std::string directory;
    if (!call_.access().knownDirectory(&directory)) ftp_.get_Directory(&directory);
    steps_->setDirectory(directory);
  }
}

void MultiPut::run(std::string_view source, const std::string& remoteDestination) {
  remoteDestination_ = remoteDestination;
  storeItems(source);
  if (pool_) pool_->finish();
}

void MultiPut::storeItems(std::string_view source) {
  const std::vector<SourceItem> items = splitSourceList(source);
  if (items.empty()) {
    storeMatching(openListable(here_, ""), "", "", "*.*", false);
    return;
  }
  for (const SourceItem& item : items) {
    if (call_.stopped()) return;
    storeItem(item);
  }
}

void MultiPut::storeItem(const SourceItem& item) {
  std::string localDirectory = item.directory.value_or("");
  if (item.pattern == "*") {
    storeMatching(openListable(here_, localDirectory), localDirectory, "", "*.*", true);
    return;
  }
  std::string pattern = item.pattern;
  if (pattern.find('*') == std::string::npos) {
    // An item naming a directory stands for the files directly inside it; "." and ".." only
    // when the item names them, not when a "?" matches them.
    const Descriptor directory = openListable(here_, localDirectory);
    for (const LocalEntry& entry : searchDirectory(directory.get(), pattern)) {
      if (isDot(entry.name) && entry.name != pattern) continue;
      if (leadsToDirectory(directory.get(), entry.name)) {
        localDirectory += pattern + "/";
        pattern.clear();
      }
      break;
    }
  }
  storeMatching(openListable(here_, localDirectory), localDirectory, "",
                pattern.empty() ? "*.*" : pattern, false);
}

// Stores the entries of one directory that match pattern, and in a recursive search the
// matching entries of its subdirectories, depth first where the search meets them. False when
// an abort or a tree past its bounds ends the call.
bool MultiPut::storeMatching(const Descriptor& directory, const std::string& localDirectory,
                             const std::string& remoteSub, const std::string& pattern,
                             bool recursive) {
  const std::vector<LocalEntry> matches =
      directory.valid() ? searchDirectory(directory.get(), pattern) : std::vector<LocalEntry>{};
  if (matches.empty()) {
    call_.addFailure(localDirectory + pattern, kNotFoundLocal);
    return true;
  }
  if (!call_.countEntries(matches.size(), localDirectory + pattern)) return false;
  for (const LocalEntry& entry : matches)
    if (!storeEntry(directory, entry, localDirectory, remoteSub, pattern, recursive)) return false;
  return true;
}

bool MultiPut::storeEntry(const Descriptor& directory, const LocalEntry& entry,
                          const std::string& localDirectory, const std::string& remoteSub,
                          const std::string& pattern, bool recursive) {
  const std::string localPath = localDirectory + entry.name;
  const std::string remotePath = remoteDestination_ + remoteSub + entry.name;
  switch (entry.kind) {
  case LocalEntry::Kind::Directory: {
    if (isDot(entry.name) || !recursive) return true;
    const std::string subRemote = remoteSub + entry.name + "/";
    if (!call_.withinDepth(pathComponents(subRemote).size(), localPath)) return false;
    ensureRemotePath(subRemote);
    if (call_.stopped()) return false;
    const Descriptor sub = openAt(directory.get(), entry.name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    return storeMatching(sub, localPath + "/", subRemote, pattern, true) && !call_.stopped();
  }
  case LocalEntry::Kind::Link:
    // Not followed: a tree upload sends only what lies inside the tree.
    if (!recursive && leadsToDirectory(directory.get(), entry.name)) return true;
    call_.addFailure(
        localPath, kNotStored,
        FileDetail{remotePath, localPath, makeError(mrFile), "A symbolic link: not followed"});
    return true;
  case LocalEntry::Kind::Other:
    call_.addFailure(localPath, kNotStored,
                     FileDetail{remotePath, localPath, makeError(mrFile), "Not a regular file"});
    return true;
  case LocalEntry::Kind::File:
    break;
  }
  if (parallel_ > 1) {
    uploadInPool(directory.get(), entry.name, localPath, remotePath);
    return !call_.stopped();
  }
  std::string reason;
  const Status status = upload(directory.get(), entry.name, localPath, remotePath, &reason);
  if (!failed(status) && !call_.abortPending()) {
    call_.addTransferred(localPath, FileDetail{remotePath, localPath, 0, ""});
    return true;
  }
  const Status why = failed(status) ? status : makeError(mrAbort);
  call_.addFailure(
      localPath, kNotStored,
      FileDetail{remotePath, localPath, why, failed(status) ? reason : MessageText(why)});
  return !call_.stopped();
}

// Blocking operation: Store reads the file through the descriptor opened here (without
// following a link), whatever the length of its path. Event-driven operation, where the
// upload opens the file after the call: by its path, taken as a file's name whatever its
// length (Store's own rule would send a long path's text, or a vanished file's name, as the
// data). reason: a failure's text.
Status MultiPut::upload(int directory, const std::string& name, const std::string& localPath,
                        const std::string& remotePath, std::string* reason) {
  Status status = 0;
  if (!blocking_) {
    status = call_.access().storeFile(remotePath, localPath);
  } else {
    const Descriptor file = openUpload(directory, name);
    if (!file.valid()) {
      *reason = "Cannot read " + localPath + ": " + std::strerror(errno);
      return makeError(mrFile);
    }
    return storeWithRetries(file, localPath, remotePath, 1, reason);
  }
  if (failed(status)) *reason = errorText(status);
  return status;
}

Status MultiPut::storeWithRetries(const Descriptor& file, const std::string& localPath,
                                  const std::string& remotePath, int32_t firstAttempt,
                                  std::string* reason) {
  if (!steps_) return store(file, remotePath, false, reason);
  int32_t attempt = firstAttempt;
  return steps_->withRetries(
      localPath, [&](std::string* why) { return store(file, remotePath, attempt++ > 1, why); },
      reason, firstAttempt);
}

// A resumed binary upload sends what the server lacks, after CheckResume found the local file
// no older than the remote one and at least as large; otherwise the whole file goes again.
Status MultiPut::store(const Descriptor& file, const std::string& remotePath, bool resume,
                       std::string* reason) {
  const std::string source = "/proc/self/fd/" + std::to_string(file.get());
  int32_t type = ftpAscii;
  ftp_.get_Type(&type);
  int64_t offset = 0;
  if (resume && type == ftpImage) {
    struct stat info {};
    int64_t marker = 0;
    const Status checked = ftp_.CheckResume(remotePath, source, &marker, true);
    if (failed(checked) && isTransient(checked, errorText(checked))) {
      *reason = errorText(checked);
      return checked;
    }
    if (!failed(checked) && ::fstat(file.get(), &info) == 0 && marker > 0 &&
        marker <= static_cast<int64_t>(info.st_size)) {
      offset = marker;
      if (offset == static_cast<int64_t>(info.st_size)) return 0;
    }
  }
  Status status = ftp_.Store(remotePath, Variant(source), static_cast<int32_t>(offset & 0x7FFFFFFF),
                             static_cast<int32_t>(offset >> 31));
  // A server that refuses to continue an upload (proftpd answers APPE with 451 unless it
  // allows restarts) gets the whole file.
  if (offset > 0 && errorCode(status) == mrProtocol)
    status = ftp_.Store(remotePath, Variant(source), 0, 0);
  reason->clear();
  if (failed(status)) *reason = errorText(status);
  return status;
}

// The file, opened without following a link; invalid (errno telling why) when it is no
// regular file.
Descriptor MultiPut::openUpload(int directory, const std::string& name) {
  Descriptor file = openAt(directory, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
  struct stat info {};
  if (!file.valid() || ::fstat(file.get(), &info) != 0) return Descriptor();
  if (!S_ISREG(info.st_mode)) {
    errno = EINVAL;
    return Descriptor();
  }
  return file;
}

// As in blocking operation on this session, through the descriptor opened here, by a session
// of the pool; the descriptor stays open until the upload has ended.
void MultiPut::uploadInPool(int directory, const std::string& name, const std::string& localPath,
                            const std::string& remotePath) {
  auto file = std::make_shared<Descriptor>(openUpload(directory, name));
  if (!file->valid())
    return call_.addFailure(localPath, kNotStored,
                            FileDetail{remotePath, localPath, makeError(mrFile),
                                       "Cannot read " + localPath + ": " + std::strerror(errno)});
  if (!pool_) {
    std::string here;
    ftp_.get_Directory(&here);
    int32_t type = ftpAscii;
    ftp_.get_Type(&type);
    pool_ = std::make_unique<TransferPool>(ftp_, call_, parallel_, type, here);
  }
  PoolJob job;
  job.start = [file, remotePath](Ftp& session) {
    return session.Store(remotePath, Variant("/proc/self/fd/" + std::to_string(file->get())), 0, 0);
  };
  if (steps_) {
    job.retriesLater = [](Status status, const std::string& reason) {
      return isTransient(status, reason);
    };
    job.retry = [this, file, localPath, remotePath](const std::string& reason, std::string* why) {
      const int32_t wait = steps_->retryWait(1);
      call_.access().fireRetrying(localPath, reason, 2, steps_->attempts(), wait);
      steps_->pause(wait);
      if (call_.abortPending()) {
        *why = MessageText(makeError(mrAbort));
        return makeError(mrAbort);
      }
      return storeWithRetries(*file, localPath, remotePath, 2, why);
    };
  }
  job.end = [this, file, localPath, remotePath](Status status, const std::string& reason) {
    if (!failed(status) && !call_.abortPending())
      return call_.writeTransferred(localPath, FileDetail{remotePath, localPath, 0, ""});
    const Status why = failed(status) ? status : makeError(mrAbort);
    call_.writeFailure(
        localPath, kNotStored,
        FileDetail{remotePath, localPath, why, failed(status) ? reason : MessageText(why)});
  };
  pool_->submit(std::move(job));
}

// Enters rel below the destination one component at a time, making each that cannot be
// entered, then goes back to the directory it started from. The test of each component is
// no failure: its refusal is not reported.
void MultiPut::ensureRemotePath(const std::string& rel) {
  std::string saved;
  ftp_.get_Directory(&saved);
  if (!remoteDestination_.empty() && failed(ftp_.put_Directory(remoteDestination_))) return;
  for (std::string_view component : pathComponents(rel)) {
    const std::string name(component);
    if (!failed(call_.access().tryDirectory(name))) continue;
    ftp_.MakeDirectory(name);
    ftp_.put_Directory(name);
  }
  if (!saved.empty()) ftp_.put_Directory(saved);
}

} // namespace kivo::multi
