// SyncRunner: the work of Sync::Run: a plan's actions in order, the copies on this session or
// over a transfer pool, each step with its retries, and the deletions once every copy is done.
#pragma once

#include "multi/Descriptor.h"
#include "multi/LocalTree.h"
#include "multi/MultiFileCall.h"
#include "multi/PartFile.h"
#include "multi/SessionSteps.h"
#include "multi/TransferPool.h"

#include <kivoftp/Constants.h>
#include <kivoftp/Ftp.h>
#include <kivoftp/Sync.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kivo::multi {

class SyncRunner {
public:
  SyncRunner(Ftp& ftp, MultiFileCall& call, SessionSteps& steps, const SyncPlan& plan,
             SyncEvents* events);
  /// 0 when every action succeeded, else the first failure (reason: its text).
  Status run(std::string* reason);

private:
  /// A copy a session of the pool ran, waiting to be finished here.
  struct Finished {
    const SyncAction* action = nullptr;
    Status status = 0;
    std::string reason;
    std::shared_ptr<PartFile> part;
    int directory = -1;
    std::string leaf;
  };

  void perform(const SyncAction& action);
  void ended(const SyncAction& action, Status status, const std::string& reason);
  Status makeDirectory(const SyncAction& action, std::string* reason);
  Status copy(const SyncAction& action, int32_t firstAttempt, std::string* reason);
  Status download(const SyncAction& action, int directory, const std::string& leaf,
                  std::string* reason);
  Status finishDownload(const SyncAction& action, PartFile& part, const std::string& leaf,
                        std::string* reason);
  Status upload(const SyncAction& action, int directory, const std::string& leaf, bool resume,
                std::string* reason);
  Status setRemoteTime(const SyncAction& action, std::string* reason);
  Status setTime(const SyncAction& action, std::string* reason);
  Status remove(const SyncAction& action, std::string* reason);
  /// The local directory of a path's parent (made where missing) and its last component.
  int localParent(const std::string& localPath, std::string* leaf, std::string* reason);
  void copyInPool(const SyncAction& action);
  void drainPooled();
  void finishPool();
  std::string remotePath(const SyncAction& action) const;
  void bytes(int64_t inFlight);

  Ftp& ftp_;
  MultiFileCall& call_;
  SessionSteps& steps_;
  const SyncPlan& plan_;
  SyncEvents* events_;
  bool download_;
  bool setsTimes_ = false;
  bool restarts_ = true;
  /// The server continues uploads (APPE); false once it refused one.
  bool restartsUploads_ = true;
  Descriptor localRoot_;
  LocalTree tree_;
  int32_t parallel_ = 1;
  int32_t type_ = ftpImage;
  std::unique_ptr<TransferPool> pool_;
  std::deque<Finished> finished_;
  /// Pooled copies that failed transiently: tried again here once the pool is done.
  std::vector<std::pair<const SyncAction*, std::string>> retryHere_;
  bool copyFailed_ = false;
  Status first_ = 0;
  std::string firstReason_;
  int64_t bytesDone_ = 0;
};

} // namespace kivo::multi
