/*
 * Carries out a finished plan action by action, over one FTP session or, for copies, over a pool
 * of them. The loop hands each action to a handler for its kind, and the outcome goes to one place
 * that reports it, adds up the bytes and keeps the first failure as the result. A failure does not
 * end the run, but a failed copy, directory or time setting bars all later deletions. Pooled
 * copies end later than they start, so their names, times and retries are settled on the main
 * session, before the first deletion and again at the end.
 */
#include "multi/SyncRunner.h"

#include "multi/Names.h"
#include "multi/RetryRule.h"
#include "multi/SyncPlanner.h"
#include "multi/SyncTimes.h"

#include <kivoftp/Constants.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace kivo::multi {
namespace {

// How much of a partial download is fetched again and compared before anything is appended.
constexpr int64_t kResumeOverlap = 64 * 1024;

// The low 31 bits of an offset, which always fit a non-negative int32_t. With markerHigh,
// 5,000,000,000 is passed as low 705,032,704 and high 2, since 2 * 2^31 + 705,032,704 gives it
// back.
int32_t markerLow(int64_t offset) {
  return static_cast<int32_t>(offset & 0x7FFFFFFF);
}
int32_t markerHigh(int64_t offset) {
  return static_cast<int32_t>(offset >> 31);
}

// Names the open file itself, so a reader gets the inode that was checked even if the name is
// replaced meanwhile. The path works only while fd stays open in this process.
std::string descriptorPath(int fd) {
  return "/proc/self/fd/" + std::to_string(fd);
}

bool isDeletion(const SyncAction& action) {
  return action.kind == syncDeleteFile || action.kind == syncDeleteDirectory;
}

// "a/b/c.txt" gives "a/b"; a path without a slash gives "", which localParent takes as the local
// root.
std::string parentOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash);
}

// The file, opened without following a link; invalid (errno telling why) when it is no
// regular file.
Descriptor openSource(int directory, const std::string& name, int64_t* size) {
  // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer; the type is checked only
  // once the descriptor is there.
  Descriptor file = openAt(directory, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
  struct stat info {};
  if (!file.valid() || ::fstat(file.get(), &info) != 0) return Descriptor();
  if (!S_ISREG(info.st_mode)) {
    errno = EINVAL;
    return Descriptor();
  }
  *size = static_cast<int64_t>(info.st_size);
  return file;
}

} // namespace

// tree_ works on the descriptor held by localRoot_, so localRoot_ has to be initialised first and
// live as long. A failed open is not reported here but by run.
SyncRunner::SyncRunner(Ftp& ftp, MultiFileCall& call, SessionSteps& steps, const SyncPlan& plan,
                       SyncEvents* events)
    : ftp_(ftp), call_(call), steps_(steps), plan_(plan), events_(events),
      download_(plan.options.direction == syncDownload),
      localRoot_(openAt(AT_FDCWD,
                        plan.options.localDirectory.empty() ? "." : plan.options.localDirectory,
                        O_RDONLY | O_DIRECTORY)),
      tree_(localRoot_.get()) {}

std::string SyncRunner::remotePath(const SyncAction& action) const {
  return remoteJoin(plan_.remoteRoot, action.path);
}

// Reports finished copies plus the one under way: 1000 bytes done and 300 in flight give 1300.
// inFlight is not stored; bytesDone_ grows only in ended.
void SyncRunner::bytes(int64_t inFlight) {
  if (events_) events_->Bytes(bytesDone_ + inFlight);
}

// Records an outcome. Only the first failure becomes the result of run; later ones reach the event
// handler alone. A failed deletion does not set copyFailed_, so the deletions after it still go
// on.
void SyncRunner::ended(const SyncAction& action, Status status, const std::string& reason) {
  if (failed(status)) {
    if (action.kind == syncCopy || action.kind == syncMakeDirectory || action.kind == syncSetTime)
      copyFailed_ = true;
    if (!failed(first_)) {
      first_ = status;
      firstReason_ = (action.path.empty() ? "the root" : action.path) + ": " + reason;
    }
  } else if (action.kind == syncCopy && action.size > 0) {
    // Counts the planned size, not the bytes sent, so a resumed copy counts in full. An unknown
    // size (-1) adds nothing.
    bytesDone_ += action.size;
    bytes(0);
  }
  if (events_) events_->ActionEnded(action, status, failed(status) ? reason : action.reason);
}

// Returns 0 or the first failure, except that a pending abort takes precedence over both. The
// session's transfer type and store type are changed for the run and put back at the end.
Status SyncRunner::run(std::string* reason) {
  if (!localRoot_.valid()) {
    *reason = "Cannot open the local directory " + plan_.options.localDirectory;
    return makeError(mrInvalidParam2);
  }
  ftp_.HasFeature("MFMT", &setsTimes_);
  int32_t savedType = ftpAscii, savedStore = storeReplace;
  ftp_.get_Type(&savedType);
  ftp_.get_StoreType(&savedStore);
  // Image type moves bytes unchanged, which the sizes and restart offsets used below depend on.
  ftp_.put_Type(ftpImage);
  ftp_.put_StoreType(storeReplace);
  ftp_.get_Parallel(&parallel_);
  // With one session every copy runs in perform itself and no pool is made.
  if (!steps_.blocking() || !call_.access().poolCanLogIn()) parallel_ = 1;
  steps_.setRetries(plan_.options.retries, plan_.options.retryDelay, plan_.remoteRoot,
                    [this](const std::string& what, const std::string& why, int32_t attempt,
                           int32_t attempts, int32_t delayMs) {
                      if (events_) events_->Retrying(what, why, attempt, attempts, delayMs);
                    });
  // This handler captures the runner, so it is taken off again before run returns.
  steps_.onBytes = [this](int64_t count) { bytes(count); };

  bool deleting = false;
  for (const SyncAction& action : plan_.actions) {
    if (call_.stopped()) break;
    // Pooled copies may still be running at the first deletion. They are waited for, with their
    // retries, so that copyFailed_ is settled before anything is removed. This relies on the plan
    // placing its deletions after its copies.
    if (isDeletion(action) && !deleting) {
      deleting = true;
      finishPool();
    }
    // The refused deletion is recorded as a failure too, but first_ already holds the failure that
    // set copyFailed_, so the result of run stays the same.
    if (isDeletion(action) && copyFailed_) {
      ended(action, makeError(mrOperationRefused), "not deleted: a copy failed");
      continue;
    }
    perform(action);
  }
  // Needed for plans without deletions and after an early stop, when pooled copies may still be
  // unsettled.
  finishPool();
  steps_.onBytes = nullptr;
  ftp_.put_Type(savedType);
  ftp_.put_StoreType(savedStore);
  if (call_.abortPending()) {
    *reason = MessageText(makeError(mrAbort));
    return makeError(mrAbort);
  }
  *reason = firstReason_;
  return first_;
}

void SyncRunner::perform(const SyncAction& action) {
  if (events_) events_->ActionStarted(action);
  std::string reason;
  Status status = 0;
  switch (action.kind) {
  case syncMakeDirectory:
    status = makeDirectory(action, &reason);
    break;
  case syncCopy:
    // Returns without reaching ended below, because the outcome is not known yet; copyInPool and
    // drainPooled report it.
    if (parallel_ > 1) return copyInPool(action);
    status = copy(action, 1, &reason);
    break;
  case syncSetTime:
    status = setTime(action, &reason);
    break;
  case syncDeleteFile:
  case syncDeleteDirectory:
    status = remove(action, &reason);
    break;
  default:
    break;
  }
  ended(action, status, reason);
}

// Splits a path into its leaf and an open descriptor for its directory, so that later calls work
// relative to that directory and not by full path. The descriptor still belongs to localRoot_ or
// tree_ and must not be closed by the caller. A negative result comes with the reason filled in.
int SyncRunner::localParent(const std::string& localPath, std::string* leaf, std::string* reason) {
  *leaf = std::string(leafName(localPath));
  const std::string parent = parentOf(localPath);
  const int directory = parent.empty() ? localRoot_.get() : tree_.directory(parent);
  if (directory < 0)
    *reason = "Cannot enter the local directory " + parent + ": " + std::strerror(tree_.error());
  return directory;
}

Status SyncRunner::makeDirectory(const SyncAction& action, std::string* reason) {
  if (download_) {
    // An empty path means the root, which run has already found open.
    if (action.path.empty()) return 0;
    if (tree_.directory(localForm(action.path)) >= 0) return 0;
    *reason = "Cannot make the local directory: " + std::string(std::strerror(tree_.error()));
    return makeError(mrFile);
  }
  // The remote root is made component by component; a component that exists refuses MKD.
  std::vector<std::string> made;
  if (action.path.empty()) {
    // Builds every prefix in turn: "/srv/www" gives "/srv" and "/srv/www", while "a/b" gives "./a"
    // and "./a/b". front() requires a remoteRoot that is not empty.
    std::string prefix = plan_.remoteRoot.front() == '/' ? "" : ".";
    for (std::string_view component : pathComponents(plan_.remoteRoot)) {
      prefix += "/" + std::string(component);
      made.push_back(prefix);
    }
  } else {
    made.push_back(remotePath(action));
  }
  Status status = 0;
  for (const std::string& directory : made) {
    status = steps_.withRetries(
        directory,
        [&](std::string* why) { return steps_.command("MKD " + directory, nullptr, why); }, reason);
    // A refusal (mrProtocol) of an upper directory is passed over, as it may simply exist, but any
    // other failure stops here. The status of the last directory is the one returned, so a refusal
    // there does count.
    if (failed(status) && errorCode(status) != mrProtocol) return status;
  }
  return status;
}

// firstAttempt is 1 for a fresh copy and 2 when finishPool repeats one that failed in the pool, so
// that the earlier try is counted.
Status SyncRunner::copy(const SyncAction& action, int32_t firstAttempt, std::string* reason) {
  const std::string localPath = download_ ? localForm(action.path) : action.path;
  std::string leaf;
  const int directory = localParent(localPath, &leaf, reason);
  if (directory < 0) return makeError(mrFile);
  if (download_)
    return steps_.withRetries(
        action.path, [&](std::string* why) { return download(action, directory, leaf, why); },
        reason, firstAttempt);
  // Counts along with withRetries, since the callback is not told its attempt number. From 1 the
  // first call does not resume and the second does; from 2 the first call resumes already.
  int32_t attempt = firstAttempt;
  return steps_.withRetries(
      action.path,
      [&](std::string* why) {
        // A retry, or a remote copy that may be a cut upload, continues what the server holds.
        const bool resume = attempt++ > 1 || action.reason == "size differs";
        return upload(action, directory, leaf, resume, why);
      },
      reason, firstAttempt);
}

// Into NAME.part: a part left before (by a cut run or the attempt before) that is no larger
// than the remote file and was written after its last change is resumed, the rest fetched anew.
Status SyncRunner::download(const SyncAction& action, int directory, const std::string& leaf,
                            std::string* reason) {
  const std::string partName = leaf + ".part";
  int64_t partModified = -1;
  const int64_t partSize = regularFileSize(directory, partName, &partModified);
  // An unknown remote size or time (-1) does not prevent a resume; the overlap comparison then has
  // to show whether the part belongs to the file.
  const bool resume = restarts_ && partSize > 0 && (action.size < 0 || partSize <= action.size) &&
                      (action.modified < 0 || partModified >= action.modified);
  // With a part of 300,000 bytes the last 65,536 are fetched again and compared, so the transfer
  // restarts at 234,464. A part of 40,000 bytes is compared whole, from 0.
  const int64_t overlap = resume ? std::min(partSize, kResumeOverlap) : 0;
  const int64_t keep = resume ? partSize : 0;
  int error = 0;
  std::shared_ptr<PartFile> part = PartFile::open(directory, partName, keep, overlap, &error);
  if (!part) {
    *reason = "Cannot write " + partName + ": " + std::strerror(error);
    return makeError(mrFile);
  }
  const int64_t restart = keep - overlap;
  Variant stream{ObjectPtr(part)};
  const std::string remote = remotePath(action);
  Status status = steps_.transfer(
      [&](Ftp& f) { return f.Retrieve(remote, &stream, markerLow(restart), markerHigh(restart)); },
      reason);
  // A server that refuses to restart gets whole files from now on.
  const bool refusedRestart =
      resume && errorCode(status) == mrProtocol && !isTransient(status, *reason);
  // Holds for the rest of the run: later downloads see restarts_ false and start at 0 at once.
  if (refusedRestart) restarts_ = false;
  if (part->mismatched() || refusedRestart) {
    // The part is not the start of the server's file: it goes, and the file comes anew.
    part.reset();
    // The stream was built from the part, so it is emptied as well before the name is unlinked and
    // opened again.
    stream = Variant();
    ::unlinkat(directory, partName.c_str(), 0);
    // Once the part is gone the second call finds nothing to resume, so it starts at 0 and cannot
    // come through refusedRestart again.
    return download(action, directory, leaf, reason);
  }
  if (failed(status)) {
    // A local write error also breaks the transfer. It is the real cause, so it replaces the
    // transfer's status and reason.
    if (part->error() != 0) {
      *reason = "Cannot write " + partName + ": " + std::strerror(part->error());
      return makeError(mrFile);
    }
    return status;
  }
  return finishDownload(action, *part, leaf, reason);
}

// The part takes the file's name with the server's time (MDTM when the listing gave none).
Status SyncRunner::finishDownload(const SyncAction& action, PartFile& part, const std::string& leaf,
                                  std::string* reason) {
  int64_t modified = action.modified;
  if (modified < 0) {
    std::string reply;
    const Status asked = steps_.command("MDTM " + remotePath(action), &reply, reason);
    // A server that refuses MDTM does not cost the download: the time stays unknown and the reason
    // is cleared. Other failures, such as a lost connection, are returned so that the caller can
    // try again.
    if (failed(asked) && errorCode(asked) != mrProtocol) return asked;
    modified = failed(asked) ? -1 : parseModifiedReply(reply);
    reason->clear();
  }
  if (const int error = part.place(leaf, modified); error != 0) {
    *reason = "Cannot place " + leaf + ": " + std::strerror(error);
    return makeError(mrFile);
  }
  return 0;
}

Status SyncRunner::upload(const SyncAction& action, int directory, const std::string& leaf,
                          bool resume, std::string* reason) {
  int64_t size = 0;
  // Must stay open until the store is over, because source names the file through this descriptor.
  const Descriptor file = openSource(directory, leaf, &size);
  if (!file.valid()) {
    *reason = "Cannot read " + action.path + ": " + std::strerror(errno);
    return makeError(mrFile);
  }
  const std::string remote = remotePath(action);
  const std::string source = descriptorPath(file.get());
  int64_t offset = 0;
  if (resume && restartsUploads_) {
    int64_t marker = 0;
    const Status checked = ftp_.CheckResume(remote, source, &marker, true);
    // Only a transient failure of the check ends the attempt. After any other, offset stays 0 and
    // the whole file is sent.
    if (failed(checked) && isTransient(checked, errorText(checked))) {
      *reason = errorText(checked);
      return checked;
    }
    if (!failed(checked) && marker > 0 && marker <= size) offset = marker;
  }
  // For a file of 1000 bytes, a marker of 600 sends the rest from 600, a marker of 1000 sends
  // nothing and only sets the time, and a marker of 1200 is ignored, so all is sent from 0. An
  // empty file is still stored, or it would not come to exist on the server.
  if (offset < size || size == 0) {
    auto store = [&](int64_t from) {
      return steps_.transfer(
          [&](Ftp& f) {
            return f.Store(remote, Variant(source), markerLow(from), markerHigh(from));
          },
          reason);
    };
    Status stored = store(offset);
    // A server that refuses to continue an upload (proftpd without AllowStoreRestart answers
    // 451) gets the whole file, now and from now on.
    if (offset > 0 && errorCode(stored) == mrProtocol) {
      restartsUploads_ = false;
      stored = store(0);
    }
    if (failed(stored)) return stored;
  }
  return setRemoteTime(action, reason);
}

// Counts as success when the server lacks MFMT or the time is unknown, so a copy does not fail for
// want of either.
Status SyncRunner::setRemoteTime(const SyncAction& action, std::string* reason) {
  if (!setsTimes_ || action.modified < 0) return 0;
  return steps_.command("MFMT " + commandTime(action.modified) + " " + remotePath(action), nullptr,
                        reason);
}

Status SyncRunner::setTime(const SyncAction& action, std::string* reason) {
  if (!download_)
    return steps_.withRetries(
        action.path, [&](std::string* why) { return setRemoteTime(action, why); }, reason);
  std::string leaf;
  const int directory = localParent(localForm(action.path), &leaf, reason);
  if (directory < 0) return makeError(mrFile);
  // UTIME_OMIT leaves the access time as it is; only the modification time is set.
  const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(action.modified), 0}};
  if (::utimensat(directory, leaf.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
    *reason = "Cannot set the time of " + action.path + ": " + std::strerror(errno);
    return makeError(mrFile);
  }
  return 0;
}

// Deletions name the target's own entries, below its root.
Status SyncRunner::remove(const SyncAction& action, std::string* reason) {
  const bool directory = action.kind == syncDeleteDirectory;
  if (!download_) {
    const std::string line = (directory ? "RMD " : "DELE ") + remotePath(action);
    return steps_.withRetries(
        action.path, [&](std::string* why) { return steps_.command(line, nullptr, why); }, reason);
  }
  // The path is used as it stands, without localForm, so it is checked here. An empty path would
  // mean the root itself.
  if (isEscapingDirectory(action.path) || action.path.empty()) {
    *reason = "The path would lead outside the target";
    return makeError(mrFile);
  }
  std::string leaf;
  const int parent = localParent(action.path, &leaf, reason);
  if (parent < 0) return makeError(mrFile);
  // AT_REMOVEDIR removes only an empty directory, so the plan has to delete the contents before
  // it. A link is removed itself, not what it points to.
  if (::unlinkat(parent, leaf.c_str(), directory ? AT_REMOVEDIR : 0) != 0) {
    *reason = "Cannot delete " + action.path + ": " + std::strerror(errno);
    return makeError(mrFile);
  }
  return 0;
}

// A copy handed to a session of the pool; what remains once it has moved (the time, the name)
// is done here in finishPooled. An upload that may continue a cut one stays on this session.
void SyncRunner::copyInPool(const SyncAction& action) {
  // Pool jobs store from offset 0, so an upload that may resume goes through copy, which can ask
  // the server for its marker.
  if (!download_ && action.reason == "size differs") {
    std::string reason;
    const Status status = copy(action, 1, &reason);
    return ended(action, status, reason);
  }
  const std::string localPath = download_ ? localForm(action.path) : action.path;
  std::string leaf, reason;
  const int directory = localParent(localPath, &leaf, &reason);
  if (directory < 0) return ended(action, makeError(mrFile), reason);
  if (!pool_)
    pool_ = std::make_unique<TransferPool>(ftp_, call_, parallel_, ftpImage, plan_.remoteRoot);
  const std::string remote = remotePath(action);
  PoolJob job;
  std::shared_ptr<PartFile> part;
  if (download_) {
    // A pooled download starts a new part; one left before is resumed by a retry here.
    int error = 0;
    part = PartFile::open(directory, leaf + ".part", 0, 0, &error);
    if (!part)
      return ended(action, makeError(mrFile),
                   "Cannot write " + leaf + ".part: " + std::strerror(error));
    // The job shares ownership of the stream, as it runs after this function may have returned.
    job.start = [remote, stream = std::make_shared<Variant>(ObjectPtr(part))](Ftp& session) {
      return session.Retrieve(remote, stream.get(), 0, 0);
    };
  } else {
    int64_t size = 0;
    // Shared with the job for the same reason: the descriptor path it stores from is valid only
    // while this stays open.
    auto file = std::make_shared<Descriptor>(openSource(directory, leaf, &size));
    if (!file->valid())
      return ended(action, makeError(mrFile),
                   "Cannot read " + action.path + ": " + std::strerror(errno));
    job.start = [remote, file](Ftp& session) {
      return session.Store(remote, Variant(descriptorPath(file->get())), 0, 0);
    };
  }
  // Keeps a pointer to the action, not a copy, so the plan must stay unchanged until the pool is
  // drained.
  job.end = [this, &action, part, directory, leaf](Status status, const std::string& why) {
    finished_.push_back(Finished{&action, status, why, part, directory, leaf});
  };
  pool_->submit(std::move(job));
  // Settles whatever has ended by now, so finished copies get their names and times while others
  // still run.
  drainPooled();
}

// Finishes what the pool moved: the downloads take their names and times, the uploads get
// their times. A copy that failed transiently waits for finishPool to be tried again here.
void SyncRunner::drainPooled() {
  while (!finished_.empty()) {
    Finished done = std::move(finished_.front());
    finished_.pop_front();
    const SyncAction& action = *done.action;
    std::string reason = done.reason;
    Status status = done.status;
    if (!failed(status)) {
      status = download_
                   ? finishDownload(action, *done.part, done.leaf, &reason)
                   : steps_.withRetries(
                         action.path, [&](std::string* why) { return setRemoteTime(action, why); },
                         &reason);
    }
    // The pooled try was the first attempt, so a retry needs more than one allowed. The action is
    // not reported as ended until finishPool has repeated it.
    if (failed(status) && !call_.abortPending() && steps_.attempts() > 1 &&
        isTransient(status, reason)) {
      retryHere_.push_back({&action, reason});
      continue;
    }
    ended(action, status, reason);
  }
}

// Waits for the pool's copies, then tries those that failed transiently again on this session
// (which logs in again when its own connection was lost meanwhile).
void SyncRunner::finishPool() {
  // The order matters: finish brings in the last outcomes, and draining them may add to
  // retryHere_, which is read below. Without a pool or waiting retries nothing happens, so run can
  // call this twice.
  if (pool_) pool_->finish();
  drainPooled();
  pool_.reset();
  std::vector<std::pair<const SyncAction*, std::string>> again = std::move(retryHere_);
  retryHere_.clear();
  for (const auto& [action, why] : again) {
    if (call_.stopped()) break;
    const int32_t wait = steps_.retryWait(1);
    if (events_) events_->Retrying(action->path, why, 2, steps_.attempts(), wait);
    steps_.pause(wait);
    std::string reason;
    // Starts at attempt 2, so an upload continues from what the server holds, and a download can
    // resume the .part the pool left behind.
    const Status status = copy(*action, 2, &reason);
    ended(*action, status, reason);
  }
}

} // namespace kivo::multi
