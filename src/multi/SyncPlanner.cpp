#include "multi/SyncPlanner.h"

#include "multi/LocalSearch.h"
#include "multi/LocalTree.h"
#include "multi/Names.h"
#include "multi/PartFile.h"
#include "multi/RetryRule.h"
#include "multi/SyncFilters.h"
#include "multi/SyncTimes.h"

#include <kivoftp/Constants.h>
#include <kivoftp/ListEntries.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kivo::multi {
namespace {

std::string joined(const std::string& directory, const std::string& name) {
  return directory.empty() ? name : directory + "/" + name;
}

std::string parentOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash);
}

size_t depthOf(const std::string& path) {
  return path.empty() ? 0 : static_cast<size_t>(std::count(path.begin(), path.end(), '/')) + 1;
}

SyncNode::Kind kindOfType(const std::string& type) {
  if (type == "d") return SyncNode::Kind::Directory;
  if (type == "l") return SyncNode::Kind::Link;
  if (type.empty() || type == "-") return SyncNode::Kind::File;
  return SyncNode::Kind::Other;
}

std::string fullPath(const std::string& path) {
  const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                             &std::free);
  return resolved ? std::string(resolved.get()) : path;
}

// The directory a 257 reply names between double quotes (a doubled one stands for one);
// "" when it names none.
std::string quotedDirectory(const std::string& reply) {
  const size_t open = reply.find('"');
  if (reply.compare(0, 3, "257") != 0 || open == std::string::npos) return "";
  std::string directory;
  for (size_t i = open + 1; i < reply.size(); ++i) {
    if (reply[i] != '"') {
      directory += reply[i];
      continue;
    }
    if (i + 1 < reply.size() && reply[i + 1] == '"') {
      directory += '"';
      ++i;
      continue;
    }
    return directory;
  }
  return "";
}

bool isFile(const SyncNode& node) {
  return node.kind == SyncNode::Kind::File;
}

} // namespace

std::string localForm(const std::string& remotePath) {
  std::string form;
  for (std::string_view component : pathComponents(remotePath))
    form = joined(form, safeFileName(component));
  return form;
}

std::string remoteJoin(const std::string& root, const std::string& rel) {
  if (rel.empty()) return root;
  return (root.empty() || root.back() == '/' ? root : root + "/") + rel;
}

SyncPlanner::SyncPlanner(Ftp& ftp, MultiFileCall& call, SessionSteps& steps,
                         const SyncOptions& options, SyncPlan& plan)
    : ftp_(ftp), call_(call), steps_(steps), options_(options), plan_(plan),
      download_(options.direction == syncDownload) {}

void SyncPlanner::note(const std::string& text) {
  if (std::find(plan_.notes.begin(), plan_.notes.end(), text) == plan_.notes.end())
    plan_.notes.push_back(text);
}

void SyncPlanner::add(int32_t kind, const std::string& path, std::string reason,
                      const SyncNode* node) {
  SyncAction action;
  action.kind = kind;
  action.path = path;
  action.reason = std::move(reason);
  if (node && isFile(*node)) {
    action.size = node->size;
    action.modified = node->modified;
  }
  plan_.actions.push_back(std::move(action));
}

Status SyncPlanner::run(std::string* reason) {
  const std::string local = options_.localDirectory.empty() ? "." : options_.localDirectory;
  localRoot_ = openAt(AT_FDCWD, local, O_RDONLY | O_DIRECTORY);
  if (!localRoot_.valid()) {
    *reason = "Cannot open the local directory " + local;
    return makeError(mrInvalidParam2);
  }
  localRootPath_ = fullPath(local);
  ftp_.HasFeature("MLSD", &machineListings_);
  ftp_.HasFeature("MFMT", &setsTimes_);
  bool hash = false, crc = false;
  ftp_.HasFeature("HASH", &hash);
  ftp_.HasFeature("XCRC", &crc);
  checksums_ = hash || crc;
  if (options_.compare == syncChecksum && !checksums_)
    note("The server offers neither HASH nor XCRC: files are compared by size and time");
  if (!download_ && !setsTimes_ && options_.compare != syncSizeOnly)
    note("The server offers no MFMT: uploaded files keep the server's time, and a remote copy "
         "at least as new as the local file counts as current");

  if (Status entered = enterRemoteRoot(&remoteRootMissing_, reason); failed(entered))
    return entered;
  steps_.setRetries(options_.retries, options_.retryDelay, plan_.remoteRoot, nullptr);

  SyncTree source, target;
  Status status =
      download_ ? walkRemote(&source, true, nullptr, reason) : walkLocal(&source, true, reason);
  if (failed(status) || failed(call_.ended())) return failed(status) ? status : call_.ended();
  if (remoteRootMissing_) {
    add(syncMakeDirectory, "", "new", nullptr);
  } else {
    status =
        download_ ? walkLocal(&target, false, reason) : walkRemote(&target, false, &source, reason);
    if (failed(status) || failed(call_.ended())) return failed(status) ? status : call_.ended();
  }
  if (failed(status = compare(source, target, reason))) return status;
  if (options_.deleteExtra) planDeletions(source, target);
  if (!deletions_.empty() && sourceRootEntries_ == 0 && !options_.deleteEmptySource) {
    *reason = "The source directory is empty: nothing is deleted from the target (" +
              std::to_string(deletions_.size()) +
              " entries) unless an empty source is allowed to delete";
    return makeError(mrOperationRefused);
  }
  plan_.actions.insert(plan_.actions.end(), deletions_.begin(), deletions_.end());
  return 0;
}

// The remote root by its absolute name, from the replies themselves (the Directory property
// reports no refusal in event-driven operation). A target root that cannot be entered is made
// by the plan; a source root must be there. The session ends where it started.
Status SyncPlanner::enterRemoteRoot(bool* missing, std::string* reason) {
  *missing = false;
  std::string reply;
  if (Status asked = steps_.withRetries(
          "the remote directory",
          [&](std::string* why) { return steps_.command("PWD", &reply, why); }, reason);
      failed(asked))
    return asked;
  const std::string saved = quotedDirectory(reply);
  if (saved.empty()) {
    *reason = "The server's reply names no directory: " + reply;
    return makeError(mrProtocol);
  }
  plan_.remoteRoot = saved;
  if (options_.remoteDirectory.empty()) return 0;
  const Status entered = steps_.withRetries(
      "the remote directory " + options_.remoteDirectory,
      [&](std::string* why) {
        return steps_.command("CWD " + options_.remoteDirectory, nullptr, why);
      },
      reason);
  if (failed(entered)) {
    if (download_ || errorCode(entered) != mrProtocol) return entered;
    *missing = true;
    plan_.remoteRoot = options_.remoteDirectory.front() == '/'
                           ? options_.remoteDirectory
                           : remoteJoin(saved, options_.remoteDirectory);
    reason->clear();
    return 0;
  }
  Status asked = steps_.withRetries(
      "the remote directory", [&](std::string* why) { return steps_.command("PWD", &reply, why); },
      reason);
  if (!failed(asked)) {
    plan_.remoteRoot = quotedDirectory(reply);
    asked = steps_.command("CWD " + saved, nullptr, reason);
  }
  if (!failed(asked) && plan_.remoteRoot.empty()) {
    *reason = "The server's reply names no directory: " + reply;
    return makeError(mrProtocol);
  }
  return asked;
}

Status SyncPlanner::listRemote(const std::string& rel,
                               std::vector<std::shared_ptr<ListEntry>>* entries,
                               std::string* reason) {
  const std::string path = remoteJoin(plan_.remoteRoot, rel);
  const std::string shown = rel.empty() ? plan_.remoteRoot : rel;
  std::shared_ptr<ListEntries> listing;
  const Status status = steps_.withRetries(
      "the listing of " + shown,
      [&](std::string* why) {
        ftp_.get_Listing(&listing);
        if (listing) listing->put_Text("");
        int32_t type = ftpAscii;
        ftp_.get_Type(&type);
        ftp_.put_Type(ftpAscii);
        Status listed = makeError(mrProtocol);
        if (machineListings_) {
          listed = steps_.transfer([&](Ftp& f) { return f.MachineList(path); }, why);
          // A server that names MLSD but refuses it is listed plainly from now on.
          if (errorCode(listed) == mrProtocol && !isTransient(listed, *why))
            machineListings_ = false;
        }
        if (!machineListings_) listed = steps_.transfer([&](Ftp& f) { return f.List(path); }, why);
        ftp_.put_Type(type);
        return listed;
      },
      reason);
  if (failed(status)) {
    *reason = "Cannot list " + shown + ": " + *reason;
    return status;
  }
  ftp_.get_Listing(&listing);
  entries->clear();
  if (listing) listing->get__NewEnum(entries);
  return 0;
}

// An entry met in a walk joins the tree unless it lies deeper than the depth asked for or a
// filter keeps it out; what a filter keeps out protects its directory from deletion.
bool SyncPlanner::admit(SyncTree* tree, bool source, const std::string& key, SyncNode node,
                        const std::string& parentKey, size_t depth) {
  const bool directory = node.kind == SyncNode::Kind::Directory;
  // A directory on the deepest level could hold nothing that takes part.
  if (options_.maxDepth > 0 && depth + (directory ? 1 : 0) > static_cast<size_t>(options_.maxDepth))
    return false;
  if (!isIncluded(options_.filters, node.path, directory)) {
    for (std::string at = parentKey;; at = parentOf(at)) {
      tree->keepsExcluded.insert(at);
      if (at.empty()) break;
    }
    return false;
  }
  if (tree->nodes.count(key) != 0) {
    if (source)
      add(syncSkip, node.path, "its local name " + key + " is that of another remote entry",
          nullptr);
    return false;
  }
  tree->nodes.emplace(key, std::move(node));
  return true;
}

// The remote tree, one listing per directory, depth first. As the target only the directories
// the source has too are listed, unless deletions need the rest.
Status SyncPlanner::walkRemote(SyncTree* tree, bool source, const SyncTree* sourceTree,
                               std::string* reason) {
  struct Pending {
    std::string rel;
    std::string key;
  };
  std::vector<Pending> pending{{"", ""}};
  while (!pending.empty()) {
    if (call_.stopped()) return call_.abortPending() ? makeError(mrAbort) : call_.ended();
    const Pending at = std::move(pending.back());
    pending.pop_back();
    std::vector<std::shared_ptr<ListEntry>> entries;
    if (Status listed = listRemote(at.rel, &entries, reason); failed(listed)) return listed;
    const size_t depth = depthOf(at.key) + 1;
    if (!call_.countEntries(entries.size(), at.rel.empty() ? plan_.remoteRoot : at.rel))
      return call_.ended();
    std::vector<Pending> subdirectories;
    for (const auto& entry : entries) {
      std::string name, type, stamp;
      entry->get_Name(&name);
      entry->get_Type(&type);
      if (name == "." || name == "..") continue;
      if (source && at.rel.empty()) ++sourceRootEntries_;
      const std::string remoteRel = joined(at.rel, name);
      if (isHostileName(name) || name.find('/') != std::string::npos ||
          name.find('\\') != std::string::npos) {
        if (source) add(syncSkip, remoteRel, "the name could lead outside the target", nullptr);
        continue;
      }
      SyncNode node;
      node.kind = kindOfType(type);
      node.path = remoteRel;
      node.size = entry->size64();
      if (machineListings_) {
        entry->get_TimeStamp(&stamp);
        node.modified = parseListedTime(stamp);
      }
      const std::string key = joined(at.key, download_ ? safeFileName(name) : name);
      const bool directory = node.kind == SyncNode::Kind::Directory;
      if (!admit(tree, source, key, std::move(node), at.key, depth)) continue;
      if (!directory) continue;
      if (options_.maxDepth > 0 && depth >= static_cast<size_t>(options_.maxDepth)) continue;
      if (!call_.withinDepth(depth, remoteRel)) return call_.ended();
      if (sourceTree && !options_.deleteExtra) {
        const auto there = sourceTree->nodes.find(key);
        if (there == sourceTree->nodes.end() || there->second.kind != SyncNode::Kind::Directory)
          continue;
      }
      subdirectories.push_back({remoteRel, key});
    }
    pending.insert(pending.end(), subdirectories.rbegin(), subdirectories.rend());
  }
  return 0;
}

// The local tree by descriptors from the root, never through a symbolic link.
Status SyncPlanner::walkLocal(SyncTree* tree, bool source, std::string* reason) {
  struct Pending {
    Descriptor directory;
    std::string rel;
  };
  std::vector<Pending> pending;
  pending.push_back({openAt(localRoot_.get(), ".", O_RDONLY | O_DIRECTORY), ""});
  while (!pending.empty()) {
    if (call_.stopped()) return call_.abortPending() ? makeError(mrAbort) : call_.ended();
    Pending at = std::move(pending.back());
    pending.pop_back();
    if (!at.directory.valid()) {
      *reason = "Cannot read the local directory " + joinedLocalPath(localRootPath_, at.rel);
      return makeError(mrFile);
    }
    const std::vector<LocalEntry> entries = searchDirectory(at.directory.get(), "*");
    const size_t depth = depthOf(at.rel) + 1;
    if (!call_.countEntries(entries.size(), joinedLocalPath(localRootPath_, at.rel)))
      return call_.ended();
    std::vector<Pending> subdirectories;
    for (const LocalEntry& entry : entries) {
      if (entry.name == "." || entry.name == "..") continue;
      if (source && at.rel.empty()) ++sourceRootEntries_;
      const std::string rel = joined(at.rel, entry.name);
      if (source && hasControlCharacter(entry.name)) {
        add(syncSkip, rel, "the name holds a control character", nullptr);
        continue;
      }
      SyncNode node;
      node.path = rel;
      switch (entry.kind) {
      case LocalEntry::Kind::File:
        node.kind = SyncNode::Kind::File;
        node.size = regularFileSize(at.directory.get(), entry.name, &node.modified);
        if (node.size < 0) node.kind = SyncNode::Kind::Other;
        break;
      case LocalEntry::Kind::Directory:
        node.kind = SyncNode::Kind::Directory;
        break;
      case LocalEntry::Kind::Link:
        node.kind = SyncNode::Kind::Link;
        break;
      case LocalEntry::Kind::Other:
        node.kind = SyncNode::Kind::Other;
        break;
      }
      const bool directory = node.kind == SyncNode::Kind::Directory;
      if (!admit(tree, source, rel, std::move(node), at.rel, depth) || !directory) continue;
      if (options_.maxDepth > 0 && depth >= static_cast<size_t>(options_.maxDepth)) continue;
      if (!call_.withinDepth(depth, joinedLocalPath(localRootPath_, rel))) return call_.ended();
      subdirectories.push_back(
          {openAt(at.directory.get(), entry.name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW), rel});
    }
    for (auto it = subdirectories.rbegin(); it != subdirectories.rend(); ++it)
      pending.push_back(std::move(*it));
  }
  return 0;
}

// The remote file's time by MDTM (for a listing without exact times); -1 when the server
// gives none.
Status SyncPlanner::remoteTime(const std::string& rel, int64_t* modified, std::string* reason) {
  std::string reply;
  const Status status = steps_.withRetries(
      rel,
      [&](std::string* why) {
        return steps_.command("MDTM " + remoteJoin(plan_.remoteRoot, rel), &reply, why);
      },
      reason);
  *modified = failed(status) ? -1 : parseModifiedReply(reply);
  if (failed(status) && errorCode(status) == mrProtocol) {
    reason->clear();
    return 0;
  }
  return status;
}

Status SyncPlanner::compareFiles(const std::string& key, const SyncNode& from, const SyncNode& to,
                                 std::string* reason) {
  if (from.size != to.size) {
    add(syncCopy, from.path, "size differs", &from);
    return 0;
  }
  if (options_.compare == syncSizeOnly) {
    ++plan_.unchanged;
    return 0;
  }
  const SyncNode& remote = download_ ? from : to;
  int64_t remoteModified = remote.modified;
  if (remoteModified < 0) {
    if (Status asked = remoteTime(remote.path, &remoteModified, reason); failed(asked))
      return asked;
  }
  const int64_t localModified = download_ ? to.modified : from.modified;
  SyncNode source = from;
  if (download_) source.modified = remoteModified;
  bool timesEqual = remoteModified == localModified;
  if (remoteModified < 0) {
    timesKnown_ = false;
    note("The server tells no modification times: files of the same size count as current");
    timesEqual = true;
  }
  if (options_.compare == syncChecksum && checksums_) {
    std::string summary;
    const std::string localPath =
        joinedLocalPath(localRootPath_, parentOf(key)) + std::string(leafName(key));
    const Status checked = steps_.withRetries(
        remote.path,
        [&](std::string* why) {
          const Status status =
              ftp_.CheckTransfer(remoteJoin(plan_.remoteRoot, remote.path), localPath, &summary);
          if (failed(status)) *why = errorText(status);
          return status;
        },
        reason);
    if (errorCode(checked) == mrVerifyFailed) {
      add(syncCopy, from.path, "checksum differs", &source);
      return 0;
    }
    if (failed(checked)) return checked;
    if (timesEqual || (!download_ && !setsTimes_)) {
      ++plan_.unchanged;
    } else {
      add(syncSetTime, from.path, "time differs", &source);
    }
    return 0;
  }
  // Without MFMT an upload leaves the server's own time: a remote copy at least as new as the
  // local file is the one uploaded last.
  const bool current = download_ || setsTimes_ ? timesEqual : remoteModified >= localModified;
  if (current) {
    ++plan_.unchanged;
  } else {
    add(syncCopy, from.path, download_ || setsTimes_ ? "time differs" : "newer here", &source);
  }
  return 0;
}

Status SyncPlanner::compare(const SyncTree& source, const SyncTree& target, std::string* reason) {
  for (const auto& [key, from] : source.nodes) {
    if (call_.stopped()) return call_.abortPending() ? makeError(mrAbort) : call_.ended();
    const auto there = target.nodes.find(key);
    const SyncNode* to = there == target.nodes.end() ? nullptr : &there->second;
    switch (from.kind) {
    case SyncNode::Kind::Link:
      add(syncSkip, from.path, "a symbolic link: not followed", nullptr);
      continue;
    case SyncNode::Kind::Other:
      add(syncSkip, from.path, "not a regular file", nullptr);
      continue;
    case SyncNode::Kind::Directory:
      if (!to) {
        add(syncMakeDirectory, from.path, "new", nullptr);
      } else if (to->kind != SyncNode::Kind::Directory) {
        add(syncSkip, from.path, "a file stands in the directory's place in the target", nullptr);
      }
      continue;
    case SyncNode::Kind::File:
      break;
    }
    if (!to) {
      SyncNode copied = from;
      // A download without an exact listed time asks for it when the file has arrived.
      add(syncCopy, from.path, "new", &copied);
      continue;
    }
    if (to->kind == SyncNode::Kind::Directory) {
      add(syncSkip, from.path, "a directory stands in the file's place in the target", nullptr);
      continue;
    }
    if (to->kind != SyncNode::Kind::File) {
      // A local link or special file gives way to the download (replaced, not followed); a
      // link on the server would be written through, so it stays.
      if (download_) {
        add(syncCopy, from.path,
            "replaces a " +
                std::string(to->kind == SyncNode::Kind::Link ? "symbolic link" : "special file"),
            &from);
      } else {
        add(syncSkip, from.path,
            "a symbolic link or special file stands in its place on the "
            "server",
            nullptr);
      }
      continue;
    }
    if (Status compared = compareFiles(key, from, *to, reason); failed(compared)) return compared;
  }
  return 0;
}

// What the target holds and the source lacks: files first, then directories deepest first.
// A download's own NAME.part beside a source file NAME stays, and so does every directory that
// holds something a filter keeps out.
void SyncPlanner::planDeletions(const SyncTree& source, const SyncTree& target) {
  std::vector<std::string> directories;
  for (const auto& [key, node] : target.nodes) {
    if (source.nodes.count(key) != 0) continue;
    if (download_ && key.size() > 5 && key.compare(key.size() - 5, 5, ".part") == 0 &&
        source.nodes.count(key.substr(0, key.size() - 5)) != 0)
      continue;
    if (node.kind == SyncNode::Kind::Directory) {
      if (target.keepsExcluded.count(key) == 0) directories.push_back(node.path);
      continue;
    }
    SyncAction action;
    action.kind = syncDeleteFile;
    action.path = node.path;
    action.reason = "not in the source";
    action.size = node.size;
    deletions_.push_back(std::move(action));
  }
  for (auto it = directories.rbegin(); it != directories.rend(); ++it) {
    SyncAction action;
    action.kind = syncDeleteDirectory;
    action.path = *it;
    action.reason = "not in the source";
    deletions_.push_back(std::move(action));
  }
}

} // namespace kivo::multi
