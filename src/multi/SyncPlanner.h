// SyncPlanner: the work of Sync::Plan: both trees walked (the remote one listing by listing,
// the local one by descriptors, never through a link), filtered, and compared into actions.
#pragma once

#include "multi/Descriptor.h"
#include "multi/MultiFileCall.h"
#include "multi/SessionSteps.h"

#include <kivoftp/Ftp.h>
#include <kivoftp/Sync.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>

namespace kivo::multi {

/// An entry of one side's tree.
struct SyncNode {
  enum class Kind { File, Directory, Link, Other };
  Kind kind = Kind::Other;
  /// The path relative to the root as this side names it.
  std::string path;
  int64_t size = -1;
  /// Modification time in seconds (-1: not known; a LIST gives none to trust).
  int64_t modified = -1;
};

/// One side's tree by the local form of each path (a download's remote names made safe).
struct SyncTree {
  std::map<std::string, SyncNode> nodes;
  /// Directories (local form) holding something a filter keeps out: they are never removed.
  std::set<std::string> keepsExcluded;
};

/// The local form of a remote relative path: each component made safe as MGet does.
std::string localForm(const std::string& remotePath);
/// root and rel joined with "/" (rel "" = root).
std::string remoteJoin(const std::string& root, const std::string& rel);

class SyncPlanner {
public:
  SyncPlanner(Ftp& ftp, MultiFileCall& call, SessionSteps& steps, const SyncOptions& options,
              SyncPlan& plan);
  /// Fills the plan; 0 or the failure (recorded by the caller).
  Status run(std::string* reason);

private:
  Status enterRemoteRoot(bool* missing, std::string* reason);
  Status walkRemote(SyncTree* tree, bool source, const SyncTree* sourceTree, std::string* reason);
  Status listRemote(const std::string& rel, std::vector<std::shared_ptr<ListEntry>>* entries,
                    std::string* reason);
  Status walkLocal(SyncTree* tree, bool source, std::string* reason);
  /// Takes an entry met in a walk: false when it stays out (a filter, the depth, a name).
  bool admit(SyncTree* tree, bool source, const std::string& key, SyncNode node,
             const std::string& parentKey, size_t depth);
  Status compare(const SyncTree& source, const SyncTree& target, std::string* reason);
  Status compareFiles(const std::string& key, const SyncNode& from, const SyncNode& to,
                      std::string* reason);
  Status remoteTime(const std::string& rel, int64_t* modified, std::string* reason);
  void planDeletions(const SyncTree& source, const SyncTree& target);
  void add(int32_t kind, const std::string& path, std::string reason, const SyncNode* node);
  void note(const std::string& text);

  Ftp& ftp_;
  MultiFileCall& call_;
  SessionSteps& steps_;
  const SyncOptions& options_;
  SyncPlan& plan_;
  bool download_;
  bool machineListings_ = false;
  bool setsTimes_ = false;
  bool checksums_ = false;
  bool timesKnown_ = true;
  std::string localRootPath_;
  Descriptor localRoot_;
  bool remoteRootMissing_ = false;
  int64_t sourceRootEntries_ = 0;
  std::vector<SyncAction> deletions_;
};

} // namespace kivo::multi
