#include "multi/MultiGet.h"

#include "multi/DownloadFile.h"
#include "multi/Names.h"
#include "multi/RetryRule.h"

#include <kivoftp/Constants.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

namespace kivo::multi {
namespace {

// Joins a relative directory and a name with "/".
std::string joined(const std::string& directory, const std::string& name) {
  return directory.empty() ? name : directory + "/" + name;
}

// The remote path of a listed name: in its directory below base (an absolute directory stands
// alone), or in the item's directory.
std::string remotePath(const std::string& directory, std::string_view leaf,
                       const std::string& itemDirectory, const std::string& base) {
  if (directory.empty()) return itemDirectory + std::string(leaf);
  return (directory.front() == '/' ? "" : base) + directory + "/" + std::string(leaf);
}

bool hasHeadings(const std::vector<std::shared_ptr<ListEntry>>& entries) {
  return std::any_of(entries.begin(), entries.end(), [](const std::shared_ptr<ListEntry>& e) {
    std::string directory;
    e->get_Directory(&directory);
    return !directory.empty();
  });
}

bool isDirectoryEntry(const ListEntry& entry) {
  std::string type;
  entry.get_Type(&type);
  return type == "d";
}

// A plain file's listed size; -1 for links and other kinds, whose listed size is not the
// size of what a download brings.
int64_t plainFileSize(const ListEntry& entry) {
  std::string type;
  entry.get_Type(&type);
  if (type != "-") return -1;
  int32_t low = 0;
  int32_t high = 0;
  entry.get_Size(&low);
  entry.get_SizeHigh(&high);
  return (static_cast<int64_t>(high) << 31) + low;
}

bool allMatch(const std::vector<std::shared_ptr<ListEntry>>& entries, std::string_view pattern) {
  return std::all_of(entries.begin(), entries.end(), [&](const std::shared_ptr<ListEntry>& e) {
    std::string name;
    e->get_Name(&name);
    return matchesPattern(pattern, leafName(name));
  });
}

bool existsAt(int directory, const std::string& name) {
  struct stat info {};
  return ::fstatat(directory, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

// A refusal by the server: another directory or pattern may fare better. Anything else (a
// time-out, a lost connection, a rejected certificate) fails whatever follows too.
bool isRefusal(Status status) {
  return errorCode(status) == static_cast<uint32_t>(mrProtocol);
}

// A local error that every further download into the destination meets too: no space, no
// quota, a read-only file system, and a destination directory that may not be written.
bool failsEveryFile(int error, bool inDestination) {
  return error == ENOSPC || error == EDQUOT || error == EROFS ||
         (inDestination && (error == EACCES || error == EPERM));
}

size_t depthOf(std::string_view rel) {
  return pathComponents(rel).size();
}

constexpr std::string_view kEscapes = "The name would lead outside the destination";

} // namespace

MultiGet::MultiGet(Ftp& ftp, MultiFileCall& call, int destination, std::string destinationPath)
    : ftp_(ftp), call_(call), destination_(destination),
      destinationPath_(std::move(destinationPath)), tree_(destination) {
  ftp_.get_Type(&type_);
  int32_t timeOut = 0;
  ftp_.get_TimeOut(&timeOut);
  blocking_ = timeOut != 0;
  ftp_.get_Parallel(&parallel_);
  ftp_.HasFeature("MLSD", &machineListings_);
  ftp_.get_SizeFromListing(&sizeFromListing_);
  sizeFromListing_ = sizeFromListing_ && type_ == ftpImage;
  if (!blocking_ || !call_.access().poolCanLogIn()) parallel_ = 1;
  const int32_t retries = call_.access().retries();
  if (blocking_ && retries > 0) {
    steps_ = std::make_unique<SessionSteps>(ftp_, call_);
    steps_->setRetries(retries, call_.access().retryDelay(), "",
                       [this](const std::string& what, const std::string& why, int32_t attempt,
                              int32_t attempts, int32_t delayMs) {
                         call_.access().fireRetrying(what, why, attempt, attempts, delayMs);
                       });
  }
}

void MultiGet::run(std::string_view source) {
  fetchItems(source);
  if (pool_) pool_->finish();
}

void MultiGet::fetchItems(std::string_view source) {
  const std::vector<SourceItem> items = splitSourceList(source);
  if (items.empty()) return wholeDirectory();
  for (const SourceItem& item : items) {
    if (call_.stopped() || listingRunning_) break;
    fetchItem(item);
  }
}

std::string MultiGet::currentDirectory() {
  std::string directory;
  ftp_.get_Directory(&directory);
  remoteHere_ = directory;
  // The downloads name their files from here: a new login comes back here.
  if (steps_) steps_->setDirectory(directory);
  return directory;
}

// Back to a directory read before; nothing is sent when none could be read.
void MultiGet::changeDirectory(const std::string& directory) {
  if (!directory.empty()) ftp_.put_Directory(directory);
  remoteHere_ = directory;
}

void MultiGet::wholeDirectory() {
  const std::string base = currentDirectory();
  std::vector<std::shared_ptr<ListEntry>> entries;
  std::string reason;
  if (failed(listEntries("", &entries, &reason)))
    return call_.end(makeError(mrAbort), "Cannot list the directory: " + reason);
  if (listingRunning_) return;
  if (!call_.countEntries(entries.size(), base)) return;
  retrieveListed(takeEntries(entries, base, ""), false, "", base, nullptr);
}

// Lists argument in ASCII type into Listing and takes its entries. Listing is emptied first, so
// that a listing the server refuses reads as empty. A whole directory is listed by MLSD where
// the server offers it (exact types, names and sizes), by LIST when it refuses it all the same.
Status MultiGet::listEntries(const std::string& argument,
                             std::vector<std::shared_ptr<ListEntry>>* out, std::string* reason) {
  ftp_.put_Type(ftpAscii);
  std::shared_ptr<ListEntries> listing;
  ftp_.get_Listing(&listing);
  if (listing) listing->put_Text("");
  Status status = makeError(mrProtocol);
  if (machineListings_ && argument.empty()) status = ftp_.MachineList("");
  if (isRefusal(status)) status = ftp_.List(argument);
  *reason = failed(status) ? errorText(status) : std::string();
  bool running = false;
  ftp_.get_Busy(&running);
  listingRunning_ = !blocking_ && !failed(status) && running;
  ftp_.put_Type(type_);
  ftp_.get_Listing(&listing);
  out->clear();
  if (listing && !failed(status)) listing->get__NewEnum(out);
  return status;
}

// A failed listing is a failure of the call, never "nothing matches": only a listing that
// succeeded and holds nothing is. With WalkTree a refused pattern or recursive listing is
// made up for by a plain one; the last listing made decides.
void MultiGet::fetchItem(const SourceItem& item) {
  const std::string current = currentDirectory();
  std::string base = item.directory.value_or("");
  if (!item.directory) {
    base = current;
    if (base.empty() || base.back() != '/') base += '/';
  } else if (base.front() == '~') {
    base = current + base;
  }
  const bool recursive = item.pattern == "*";
  const std::string argument = recursive ? "-R " : item.pattern;
  const std::string shown = item.directory.value_or("") + (recursive ? "*" : item.pattern);
  if (item.directory) {
    if (Status entered = ftp_.put_Directory(*item.directory); failed(entered))
      return call_.end(entered, errorText(entered));
  }

  std::vector<std::shared_ptr<ListEntry>> entries;
  std::string reason;
  Status listed = 0;
  // A machine listing has no headings: with one the tree is walked from the first level.
  bool walking = call_.walkTree() && recursive && machineListings_;
  if (walking) {
    listed = listEntries("", &entries, &reason);
  } else {
    listed = listEntries(argument, &entries, &reason);
    const bool usable = !failed(listed) || isRefusal(listed);
    if (usable && call_.walkTree() && recursive &&
        (failed(listed) || entries.empty() || !hasHeadings(entries))) {
      walking = true;
      if (failed(listed) || entries.empty()) listed = listEntries("", &entries, &reason);
    } else if (usable && call_.walkTree() && hasWildcard(item.pattern) &&
               (failed(listed) || entries.empty() || !allMatch(entries, item.pattern))) {
      listed = listEntries("", &entries, &reason);
      std::erase_if(entries, [&](const std::shared_ptr<ListEntry>& e) {
        std::string name;
        e->get_Name(&name);
        return !matchesPattern(item.pattern, leafName(name));
      });
    }
  }
  if (failed(listed)) {
    call_.end(listed, "Cannot list " + shown + ": " + reason);
    changeDirectory(current);
    return;
  }
  // Event-driven operation: the listing is only started; what it holds is not known yet, so
  // nothing is judged and nothing further is sent.
  if (listingRunning_) return;
  if (entries.empty()) {
    call_.addFailure(recursive ? "*" : item.pattern, kNotFoundRemote);
    changeDirectory(current);
    return;
  }
  if (!call_.countEntries(entries.size(), shown)) {
    changeDirectory(current);
    return;
  }

  std::string itemDirectory = item.directory.value_or("");
  std::string firstName;
  entries.front()->get_Name(&firstName);
  if (!argument.empty() && !recursive && !hasWildcard(argument) && argument != firstName)
    itemDirectory += item.pattern + "/";
  changeDirectory(current);

  if (walking) {
    walk(item, takeEntries(entries, std::nullopt, ""), current, itemDirectory, base);
  } else {
    retrieveListed(takeEntries(entries, base, ""), recursive, itemDirectory, base, nullptr);
  }
}

MultiGet::Entries MultiGet::takeEntries(const std::vector<std::shared_ptr<ListEntry>>& entries,
                                        std::optional<std::string_view> base,
                                        const std::string& rel) {
  Entries taken;
  taken.reserve(entries.size());
  for (const auto& entry : entries) {
    Listed listed;
    entry->get_Name(&listed.name);
    listed.isDirectory = isDirectoryEntry(*entry);
    listed.size = plainFileSize(*entry);
    if (base) {
      std::string heading;
      entry->get_Directory(&heading);
      listed.directory = withoutBase(heading, *base);
    } else {
      listed.directory = rel;
    }
    taken.push_back(std::move(listed));
  }
  return taken;
}

bool MultiGet::walkFailed(const std::string& remote, const std::string& where, Status status,
                          const std::string& reason) {
  if (!isRefusal(status)) {
    call_.end(status, "Cannot list " + where + ": " + reason);
    return true;
  }
  call_.addFailure(remote, kNotRetrieved, FileDetail{remote, "", status, reason});
  return false;
}

// A tree the server listed one level only: the top level as listed, then each directory listed
// on its own, depth first in listing order. Only the directories still to visit are held.
void MultiGet::walk(const SourceItem& item, Entries top, const std::string& current,
                    const std::string& itemDirectory, const std::string& base) {
  std::vector<std::string> found;
  if (!retrieveListed(top, true, itemDirectory, base, &found)) return;
  top.clear();
  std::vector<std::string> pending(found.rbegin(), found.rend());
  while (!pending.empty() && !call_.stopped()) {
    const std::string rel = std::move(pending.back());
    pending.pop_back();
    const size_t slash = rel.rfind('/');
    const std::string parent = slash == std::string::npos ? "" : rel.substr(0, slash);
    const std::string remote = remotePath(parent, leafName(rel), itemDirectory, base);
    const std::string where = base + rel;
    if (Status entered = ftp_.put_Directory(item.directory.value_or("") + rel); failed(entered)) {
      if (walkFailed(remote, where, entered, errorText(entered))) return;
      continue;
    }
    std::vector<std::shared_ptr<ListEntry>> entries;
    std::string reason;
    const Status listed = listEntries("", &entries, &reason);
    changeDirectory(current);
    if (failed(listed)) {
      if (walkFailed(remote, where, listed, reason)) return;
      continue;
    }
    if (!call_.countEntries(entries.size(), where)) return;
    found.clear();
    if (!retrieveListed(takeEntries(entries, std::nullopt, rel), true, itemDirectory, base, &found))
      return;
    pending.insert(pending.end(), found.rbegin(), found.rend());
  }
}

// Fetches what a listing holds, entry by entry in listing order. Directories of a
// recursive listing are made locally (empty ones too) and, when subdirectories is given, noted
// for a walk; one deeper than MaxTreeDepth ends the call. False when the call ends.
bool MultiGet::retrieveListed(const Entries& entries, bool recursive,
                              const std::string& itemDirectory, const std::string& base,
                              std::vector<std::string>* subdirectories) {
  for (const Listed& entry : entries) {
    if (!entry.isDirectory) {
      if (!fetchFile(entry, recursive, itemDirectory, base)) return false;
      continue;
    }
    if (!recursive || entry.name == "." || entry.name == "..") continue;
    const std::string remote = remotePath(entry.directory, entry.name, itemDirectory, base);
    if (isHostileName(entry.name) || isEscapingDirectory(entry.directory)) {
      call_.addFailure(remote, kNotRetrieved, FileDetail{remote, "", 0, std::string(kEscapes)});
      continue;
    }
    const std::string rel = joined(entry.directory, entry.name);
    if (!call_.withinDepth(depthOf(rel), remote)) return false;
    // A directory that cannot be made is told by the files that would go into it, unless no
    // further file can be written at all.
    if (tree_.directory(rel) < 0) {
      const Ended made = localFailure(joinedLocalPath(destinationPath_, rel), tree_.error(), false);
      if (made.endsTheCall) call_.end(made.status, made.reason);
    }
    if (subdirectories) subdirectories->push_back(rel);
    if (call_.stopped()) return false;
  }
  return true;
}

// One file entry: refused when its name or directory could lead elsewhere, kept when a local
// copy exists and Overwrite is false, else downloaded. False when the call ends.
bool MultiGet::fetchFile(const Listed& entry, bool recursive, const std::string& itemDirectory,
                         const std::string& base) {
  if (call_.stopped()) return false;
  const std::string_view leaf = leafName(entry.name);
  const std::string remote = remotePath(entry.directory, leaf, itemDirectory, base);
  if (isHostileName(entry.name) || isHostileName(leaf) || isEscapingDirectory(entry.directory)) {
    call_.addFailure(remote, kNotRetrieved, FileDetail{remote, "", 0, std::string(kEscapes)});
    return true;
  }
  if (recursive && !call_.withinDepth(depthOf(entry.directory), remote)) return false;
  Target target;
  target.rel = recursive ? entry.directory : "";
  target.directory = recursive ? tree_.directory(target.rel) : destination_;
  target.name = safeFileName(leaf);
  target.path = joinedLocalPath(destinationPath_, target.rel) + target.name;
  if (sizeFromListing_) target.knownSize = entry.size;
  if (call_.stopped()) return false;
  if (target.directory < 0) {
    report(remote, target.path, localFailure(target.path, tree_.error(), false), false);
    return !call_.stopped();
  }
  bool overwrite = true;
  ftp_.get_Overwrite(&overwrite);
  if (!overwrite && existsAt(target.directory, target.name)) {
    call_.addFailure(remote, kLocalCopyExists, FileDetail{remote, target.path, 0, ""});
    return true;
  }
  if (parallel_ > 1) {
    downloadInPool(remote, target, overwrite);
    return !call_.stopped();
  }
  report(remote, target.path, downloadWithRetries(remote, target, overwrite, 1), false);
  return !call_.stopped();
}

// inTurn: the report runs in the file's own turn of the call's results. A local error that
// every further file would meet ends the call with it.
void MultiGet::report(const std::string& remote, const std::string& localPath, const Ended& ended,
                      bool inTurn) {
  const FileDetail detail{remote, localPath, ended.status, ended.reason};
  if (ended.endsTheCall) call_.end(ended.status, ended.reason);
  switch (ended.kind) {
  case Ended::Kind::Fetched:
    return inTurn ? call_.writeTransferred(remote, detail) : call_.addTransferred(remote, detail);
  case Ended::Kind::LocalCopyExists:
    return inTurn ? call_.writeFailure(remote, kLocalCopyExists, detail)
                  : call_.addFailure(remote, kLocalCopyExists, detail);
  case Ended::Kind::Failed:
    return inTurn ? call_.writeFailure(remote, kNotRetrieved, detail)
                  : call_.addFailure(remote, kNotRetrieved, detail);
  }
}

MultiGet::Ended MultiGet::localFailure(const std::string& path, int error, bool inDestination) {
  Ended ended;
  ended.status = makeError(mrFile);
  ended.reason = "Cannot write " + path + ": " + std::strerror(error);
  ended.endsTheCall = failsEveryFile(error, inDestination);
  return ended;
}

// Into a temporary file, as in blocking operation on this session, by a session of the pool.
void MultiGet::downloadInPool(const std::string& remote, const Target& target, bool overwrite) {
  int error = 0;
  const std::shared_ptr<DownloadFile> file =
      DownloadFile::create(target.directory, target.name, &error);
  if (!file)
    return report(remote, target.path,
                  localFailure(target.path, error, target.directory == destination_), false);
  if (!pool_) {
    pool_ = std::make_unique<TransferPool>(ftp_, call_, parallel_, type_, remoteHere_);
  }
  PoolJob job;
  job.start = [remote, stream = std::make_shared<Variant>(ObjectPtr(file)),
               size = target.knownSize](Ftp& session) {
    return session.RetrieveKnownSize(remote, stream.get(), size);
  };
  // The outcome of a retry on this session, which replaces the pooled attempt's.
  auto again = std::make_shared<std::optional<Ended>>();
  job.end = [this, remote, file, target, overwrite, again](Status status,
                                                           const std::string& reason) {
    report(remote, target.path,
           *again ? **again
                  : placed(status, reason, call_.abortPending(), *file, target, overwrite),
           true);
  };
  if (steps_) {
    job.retriesLater = [file](Status status, const std::string& reason) {
      return file->error() == 0 && isTransient(status, reason);
    };
    job.retry = [this, remote, target, overwrite, again](const std::string& reason,
                                                         std::string* why) {
      *again = retryHere(remote, target, overwrite, reason);
      *why = (*again)->reason;
      return (*again)->kind == Ended::Kind::Failed ? (*again)->status : Status(0);
    };
  }
  pool_->submit(std::move(job));
}

// Blocking operation: into a temporary file that takes the local name once the download has
// succeeded. Event-driven operation, where the call only starts the download: into the file
// named by its full path.
MultiGet::Ended MultiGet::download(const std::string& remote, const Target& target,
                                   bool overwrite) {
  if (!blocking_) {
    Variant named(target.path);
    const Status status = ftp_.RetrieveKnownSize(remote, &named, target.knownSize);
    Ended ended;
    ended.kind = failed(status) ? Ended::Kind::Failed : Ended::Kind::Fetched;
    ended.status = status;
    if (failed(status)) ended.reason = errorText(status);
    return ended;
  }
  int error = 0;
  std::shared_ptr<DownloadFile> file = DownloadFile::create(target.directory, target.name, &error);
  if (!file) return localFailure(target.path, error, target.directory == destination_);
  Variant stream{ObjectPtr(file)};
  const Status retrieved = ftp_.RetrieveKnownSize(remote, &stream, target.knownSize);
  return placed(retrieved, failed(retrieved) ? errorText(retrieved) : std::string(),
                call_.abortPending(), *file, target, overwrite);
}

// Each attempt writes a new temporary file: what a cut attempt wrote is not trusted.
MultiGet::Ended MultiGet::downloadWithRetries(const std::string& remote, const Target& target,
                                              bool overwrite, int32_t firstAttempt) {
  if (!steps_) return download(remote, target, overwrite);
  Ended ended;
  std::string reason;
  const Status status = steps_->withRetries(
      remote,
      [&](std::string* why) {
        ended = download(remote, target, overwrite);
        *why = ended.reason;
        return ended.kind == Ended::Kind::Failed ? ended.status : Status(0);
      },
      &reason, firstAttempt);
  // A new login that failed ends it before the download was tried again.
  if (failed(status) && (status != ended.status || reason != ended.reason)) {
    ended = Ended{};
    ended.status = status;
    ended.reason = reason;
  }
  return ended;
}

MultiGet::Ended MultiGet::retryHere(const std::string& remote, const Target& target, bool overwrite,
                                    const std::string& reason) {
  const int32_t wait = steps_->retryWait(1);
  call_.access().fireRetrying(remote, reason, 2, steps_->attempts(), wait);
  steps_->pause(wait);
  if (call_.abortPending()) {
    Ended ended;
    ended.status = makeError(mrAbort);
    ended.reason = MessageText(ended.status);
    return ended;
  }
  return downloadWithRetries(remote, target, overwrite, 2);
}

MultiGet::Ended MultiGet::placed(Status retrieved, std::string reason, bool aborted,
                                 DownloadFile& file, const Target& target, bool overwrite) {
  const bool inDestination = target.rel.empty();
  if (failed(retrieved) && file.error() != 0)
    return localFailure(target.path, file.error(), inDestination);
  Ended ended;
  if (failed(retrieved) || aborted) {
    ended.status = failed(retrieved) ? retrieved : makeError(mrAbort);
    ended.reason = failed(retrieved) ? std::move(reason) : MessageText(ended.status);
    return ended;
  }
  switch (file.place(overwrite)) {
  case DownloadFile::Placed::Done:
    ended.kind = Ended::Kind::Fetched;
    return ended;
  case DownloadFile::Placed::Exists:
    ended.kind = Ended::Kind::LocalCopyExists;
    return ended;
  case DownloadFile::Placed::Failed:
    break;
  }
  return localFailure(target.path, file.error(), inDestination);
}

} // namespace kivo::multi
