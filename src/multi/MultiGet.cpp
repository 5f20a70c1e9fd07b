#include "multi/MultiGet.h"

#include "multi/DownloadFile.h"
#include "multi/Names.h"

#include <kivoftp/Constants.h>

#include <algorithm>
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
  if (!blocking_ || !call_.access().poolCanLogIn()) parallel_ = 1;
}

Status MultiGet::run(std::string_view source) {
  const Status status = fetchItems(source);
  if (pool_) pool_->finish();
  return status;
}

Status MultiGet::fetchItems(std::string_view source) {
  const std::vector<SourceItem> items = splitSourceList(source);
  if (items.empty()) return wholeDirectory();
  for (const SourceItem& item : items) {
    if (call_.abortPending()) break;
    if (Status ended = fetchItem(item); failed(ended)) return ended;
  }
  return kOk;
}

std::string MultiGet::currentDirectory() {
  std::string directory;
  ftp_.get_Directory(&directory);
  remoteHere_ = directory;
  return directory;
}

// Back to a directory read before; nothing is sent when none could be read.
void MultiGet::changeDirectory(const std::string& directory) {
  if (!directory.empty()) ftp_.put_Directory(directory);
  remoteHere_ = directory;
}

Status MultiGet::wholeDirectory() {
  const std::string base = currentDirectory();
  std::vector<std::shared_ptr<ListEntry>> entries;
  if (failed(listEntries("", &entries))) return call_.recordError(mrAbort);
  retrieveListed(takeEntries(entries, base, ""), false, "", base, nullptr);
  return kOk;
}

// Lists argument in ASCII type into Listing and takes its entries. Listing is emptied first, so
// that a listing the server refuses reads as empty. A whole directory is listed by MLSD where
// the server offers it (exact types, names and sizes), by LIST when it refuses it all the same.
Status MultiGet::listEntries(const std::string& argument,
                             std::vector<std::shared_ptr<ListEntry>>* out) {
  ftp_.put_Type(ftpAscii);
  std::shared_ptr<ListEntries> listing;
  ftp_.get_Listing(&listing);
  if (listing) listing->put_Text("");
  Status status = makeError(mrProtocol);
  if (machineListings_ && argument.empty()) status = ftp_.MachineList("");
  if (errorCode(status) == mrProtocol) status = ftp_.List(argument);
  ftp_.put_Type(type_);
  ftp_.get_Listing(&listing);
  out->clear();
  if (listing) listing->get__NewEnum(out);
  return status;
}

Status MultiGet::fetchItem(const SourceItem& item) {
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
  if (item.directory) {
    if (Status entered = ftp_.put_Directory(*item.directory); failed(entered)) return entered;
  }

  std::vector<std::shared_ptr<ListEntry>> entries;
  // A machine listing has no headings: with one the tree is walked from the first level.
  const bool walkMachineListings = call_.walkTree() && recursive && machineListings_;
  listEntries(walkMachineListings ? std::string() : argument, &entries);
  bool walking = walkMachineListings;
  if (!walking && call_.walkTree() && recursive && (entries.empty() || !hasHeadings(entries))) {
    walking = true;
    if (entries.empty()) listEntries("", &entries);
  } else if (!walking && call_.walkTree() && hasWildcard(item.pattern) &&
             (entries.empty() || !allMatch(entries, item.pattern))) {
    listEntries("", &entries);
    std::erase_if(entries, [&](const std::shared_ptr<ListEntry>& e) {
      std::string name;
      e->get_Name(&name);
      return !matchesPattern(item.pattern, leafName(name));
    });
  }
  if (entries.empty()) {
    call_.addFailure(recursive ? "*" : item.pattern, kNotFoundRemote);
    changeDirectory(current);
    return kOk;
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
  return kOk;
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

// A tree the server listed one level only: the top level as listed, then each directory listed
// on its own, depth first in listing order. Only the directories still to visit are held.
void MultiGet::walk(const SourceItem& item, Entries top, const std::string& current,
                    const std::string& itemDirectory, const std::string& base) {
  std::vector<std::string> found;
  if (!retrieveListed(top, true, itemDirectory, base, &found)) return;
  top.clear();
  std::vector<std::string> pending(found.rbegin(), found.rend());
  while (!pending.empty() && !call_.abortPending()) {
    const std::string rel = std::move(pending.back());
    pending.pop_back();
    if (failed(ftp_.put_Directory(item.directory.value_or("") + rel))) {
      const size_t slash = rel.rfind('/');
      const std::string parent = slash == std::string::npos ? "" : rel.substr(0, slash);
      call_.addFailure(remotePath(parent, leafName(rel), itemDirectory, base), kNotRetrieved);
      continue;
    }
    std::vector<std::shared_ptr<ListEntry>> entries;
    listEntries("", &entries);
    changeDirectory(current);
    found.clear();
    if (!retrieveListed(takeEntries(entries, std::nullopt, rel), true, itemDirectory, base, &found))
      return;
    pending.insert(pending.end(), found.rbegin(), found.rend());
  }
}

// Fetches what a listing holds, entry by entry in listing order. Directories of a
// recursive listing are made locally (empty ones too) and, when subdirectories is given, noted
// for a walk. False when an abort ends the call.
bool MultiGet::retrieveListed(const Entries& entries, bool recursive,
                              const std::string& itemDirectory, const std::string& base,
                              std::vector<std::string>* subdirectories) {
  for (const Listed& entry : entries) {
    if (!entry.isDirectory) {
      if (!fetchFile(entry, recursive, itemDirectory, base)) return false;
      continue;
    }
    if (!recursive || entry.name == "." || entry.name == "..") continue;
    if (isHostileName(entry.name) || isEscapingDirectory(entry.directory)) {
      call_.addFailure(remotePath(entry.directory, entry.name, itemDirectory, base), kNotRetrieved);
      continue;
    }
    const std::string rel = joined(entry.directory, entry.name);
    tree_.directory(rel);
    if (subdirectories) subdirectories->push_back(rel);
    if (call_.abortPending()) return false;
  }
  return true;
}

// One file entry: refused when its name or directory could lead elsewhere, kept when a local
// copy exists and Overwrite is false, else downloaded. False when an abort ends the call.
bool MultiGet::fetchFile(const Listed& entry, bool recursive, const std::string& itemDirectory,
                         const std::string& base) {
  if (call_.abortPending()) return false;
  const std::string_view leaf = leafName(entry.name);
  const std::string remote = remotePath(entry.directory, leaf, itemDirectory, base);
  if (isHostileName(entry.name) || isHostileName(leaf) || isEscapingDirectory(entry.directory)) {
    call_.addFailure(remote, kNotRetrieved);
    return true;
  }
  const std::string rel = recursive ? entry.directory : "";
  const int directory = recursive ? tree_.directory(rel) : destination_;
  if (call_.abortPending()) return false;
  const std::string localName = safeFileName(leaf);
  bool overwrite = true;
  ftp_.get_Overwrite(&overwrite);
  if (directory >= 0 && !overwrite && existsAt(directory, localName)) {
    call_.addFailure(remote, kLocalCopyExists);
    return true;
  }
  if (directory >= 0 && parallel_ > 1) {
    downloadInPool(remote, directory, localName, overwrite);
    return !call_.abortPending();
  }
  report(remote,
         directory < 0 ? Outcome::Failed : download(remote, directory, rel, localName, overwrite),
         false);
  return !call_.abortPending();
}

// inTurn: the report runs in the file's own turn of the call's results.
void MultiGet::report(const std::string& remote, Outcome outcome, bool inTurn) {
  switch (outcome) {
  case Outcome::Fetched:
    return inTurn ? call_.writeTransferred(remote) : call_.addTransferred(remote);
  case Outcome::LocalCopyExists:
    return inTurn ? call_.writeFailure(remote, kLocalCopyExists)
                  : call_.addFailure(remote, kLocalCopyExists);
  case Outcome::Failed:
    return inTurn ? call_.writeFailure(remote, kNotRetrieved)
                  : call_.addFailure(remote, kNotRetrieved);
  }
}

// Into a temporary file, as in blocking operation on this session, by a session of the pool.
void MultiGet::downloadInPool(const std::string& remote, int directory,
                              const std::string& localName, bool overwrite) {
  const std::shared_ptr<DownloadFile> file = DownloadFile::create(directory, localName);
  if (!file) return report(remote, Outcome::Failed, false);
  if (!pool_) {
    pool_ = std::make_unique<TransferPool>(ftp_, call_, parallel_, type_, remoteHere_);
  }
  PoolJob job;
  job.start = [remote, target = std::make_shared<Variant>(ObjectPtr(file))](Ftp& session) {
    return session.Retrieve(remote, target.get(), 0, 0);
  };
  job.end = [this, remote, file, overwrite](Status status) {
    report(remote, placed(status, call_.abortPending(), *file, overwrite), true);
  };
  pool_->submit(std::move(job));
}

// Blocking operation: into a temporary file that takes the local name once the download has
// succeeded. Event-driven operation, where the call only starts the download: into the file
// named by its full path.
MultiGet::Outcome MultiGet::download(const std::string& remote, int directory,
                                     const std::string& rel, const std::string& localName,
                                     bool overwrite) {
  if (!blocking_) {
    Variant target(joinedLocalPath(destinationPath_, rel) + localName);
    return failed(ftp_.Retrieve(remote, &target, 0, 0)) ? Outcome::Failed : Outcome::Fetched;
  }
  std::shared_ptr<DownloadFile> file = DownloadFile::create(directory, localName);
  if (!file) return Outcome::Failed;
  Variant target{ObjectPtr(file)};
  const Status retrieved = ftp_.Retrieve(remote, &target, 0, 0);
  return placed(retrieved, call_.abortPending(), *file, overwrite);
}

// A download that ended: its file takes its name unless it failed or the call was aborted.
MultiGet::Outcome MultiGet::placed(Status retrieved, bool aborted, DownloadFile& file,
                                   bool overwrite) {
  if (failed(retrieved) || aborted) return Outcome::Failed;
  switch (file.place(overwrite)) {
  case DownloadFile::Placed::Done:
    return Outcome::Fetched;
  case DownloadFile::Placed::Exists:
    return Outcome::LocalCopyExists;
  case DownloadFile::Placed::Failed:
    break;
  }
  return Outcome::Failed;
}

} // namespace kivo::multi
