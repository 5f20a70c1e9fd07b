// MultiPut: the work of Ftp::MPut once its arguments are checked: the local wildcard search of
// each source item, the uploads, and the remote directories of a tree.
#pragma once

#include "multi/Descriptor.h"
#include "multi/LocalSearch.h"
#include "multi/MultiFileCall.h"
#include "multi/SessionSteps.h"
#include "multi/SourceList.h"
#include "multi/TransferPool.h"

#include <kivoftp/Ftp.h>

#include <memory>
#include <string>
#include <string_view>

namespace kivo::multi {

class MultiPut {
public:
  /// here: descriptor of the current local directory when the call began (borrowed).
  MultiPut(Ftp& ftp, MultiFileCall& call, int here);

  /// Stores what source names below remoteDestination ("" or ending in "/"). With Parallel
  /// above 1 in blocking operation the uploads go over a transfer pool; they have all ended
  /// when run returns.
  void run(std::string_view source, const std::string& remoteDestination);

private:
  void storeItem(const SourceItem& item);
  bool storeMatching(const Descriptor& directory, const std::string& localDirectory,
                     const std::string& remoteSub, const std::string& pattern, bool recursive);
  bool storeEntry(const Descriptor& directory, const LocalEntry& entry,
                  const std::string& localDirectory, const std::string& remoteSub,
                  const std::string& pattern, bool recursive);
  void storeItems(std::string_view source);
  Status upload(int directory, const std::string& name, const std::string& localPath,
                const std::string& remotePath, std::string* reason);
  /// Blocking operation: stores the open file, tried again after transient failures (Retries)
  /// from attempt firstAttempt on; a retry continues what the server holds where it can.
  Status storeWithRetries(const Descriptor& file, const std::string& localPath,
                          const std::string& remotePath, int32_t firstAttempt, std::string* reason);
  Status store(const Descriptor& file, const std::string& remotePath, bool resume,
               std::string* reason);
  /// Hands the upload to the pool; its outcome is reported in its turn.
  void uploadInPool(int directory, const std::string& name, const std::string& localPath,
                    const std::string& remotePath);
  static Descriptor openUpload(int directory, const std::string& name);
  void ensureRemotePath(const std::string& rel);

  Ftp& ftp_;
  MultiFileCall& call_;
  int here_;
  std::string remoteDestination_;
  bool blocking_ = true;
  int32_t parallel_ = 1;
  /// The retries of blocking operation (none without Retries).
  std::unique_ptr<SessionSteps> steps_;
  /// Made for the first upload when Parallel asks for one; destroyed first.
  std::unique_ptr<TransferPool> pool_;
};

} // namespace kivo::multi
