// MultiGet: the work of Ftp::MGet once its arguments are checked: the listing of each source
// item, the tree walk where the server does not expand it, and the downloads into the
// destination directory.
#pragma once

#include "multi/DownloadFile.h"
#include "multi/LocalTree.h"
#include "multi/MultiFileCall.h"
#include "multi/SessionSteps.h"
#include "multi/SourceList.h"
#include "multi/TransferPool.h"

#include <kivoftp/Ftp.h>
#include <kivoftp/ListEntries.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivo::multi {

class MultiGet {
public:
  /// destination: descriptor of the destination directory (borrowed); destinationPath: its
  /// full path, which names the files in event-driven operation.
  MultiGet(Ftp& ftp, MultiFileCall& call, int destination, std::string destinationPath);

  /// Fetches what source names. The failure that ends the call early (a listing that failed,
  /// an item's directory that cannot be entered, a local error every further file would meet,
  /// a tree past its bounds) is the call's (MultiFileCall::ended). With Parallel above 1 in
  /// blocking operation the downloads go over a transfer pool; they have all ended when run
  /// returns.
  void run(std::string_view source);

private:
  /// A listed entry; directory is relative to the listed directory (base rule applied).
  struct Listed {
    std::string name;
    bool isDirectory = false;
    std::string directory;
    /// A plain file's size as listed; -1 for other entries.
    int64_t size = -1;
  };
  using Entries = std::vector<Listed>;

  /// How one file's download ended.
  struct Ended {
    enum class Kind { Fetched, LocalCopyExists, Failed };
    Kind kind = Kind::Failed;
    Status status = 0;
    std::string reason;
    /// A local error (errno value) that every further file would meet too.
    bool endsTheCall = false;
  };
  /// Where a file goes: its directory's descriptor, its path relative to the destination and
  /// its full path.
  struct Target {
    int directory = -1;
    std::string rel;
    std::string name;
    std::string path;
    /// The file's size taken from its listing entry (SizeFromListing); -1: the server is asked.
    int64_t knownSize = -1;
  };

  void wholeDirectory();
  void fetchItem(const SourceItem& item);
  /// Lists argument into Listing and takes its entries; reason: a failure's text.
  Status listEntries(const std::string& argument, std::vector<std::shared_ptr<ListEntry>>* out,
                     std::string* reason);
  /// The entries with their directories: the heading's, relative to base, when base is given;
  /// rel for every entry otherwise (a walk's plain listing of rel).
  static Entries takeEntries(const std::vector<std::shared_ptr<ListEntry>>& entries,
                             std::optional<std::string_view> base, const std::string& rel);
  /// current: the remote directory to come back to after each listing.
  void walk(const SourceItem& item, Entries top, const std::string& current,
            const std::string& itemDirectory, const std::string& base);
  bool retrieveListed(const Entries& entries, bool recursive, const std::string& itemDirectory,
                      const std::string& base, std::vector<std::string>* subdirectories);
  bool fetchFile(const Listed& entry, bool recursive, const std::string& itemDirectory,
                 const std::string& base);
  void fetchItems(std::string_view source);
  Ended download(const std::string& remote, const Target& target, bool overwrite);
  /// download, tried again after transient failures (Retries) from attempt firstAttempt on.
  Ended downloadWithRetries(const std::string& remote, const Target& target, bool overwrite,
                            int32_t firstAttempt);
  /// A pooled download that failed (reason), tried again here: announced, waited for, then
  /// downloadWithRetries from the second attempt.
  Ended retryHere(const std::string& remote, const Target& target, bool overwrite,
                  const std::string& reason);
  /// Hands the download to the pool; its outcome is reported in its turn.
  void downloadInPool(const std::string& remote, const Target& target, bool overwrite);
  /// A download that ended with retrieved (reason: its text): the file takes its name unless
  /// it failed or the call was aborted.
  static Ended placed(Status retrieved, std::string reason, bool aborted, DownloadFile& file,
                      const Target& target, bool overwrite);
  /// A file that cannot be written: why, and whether every further file would fail so.
  static Ended localFailure(const std::string& path, int error, bool inDestination);
  void report(const std::string& remote, const std::string& localPath, const Ended& ended,
              bool inTurn);
  /// A listing or directory change of a directory met in a walk (remote: its name in the
  /// texts, where: its full path) that failed with status: a refusal is that directory's
  /// failure (false: go on); any other ends the call (true).
  bool walkFailed(const std::string& remote, const std::string& where, Status status,
                  const std::string& reason);
  std::string currentDirectory();
  void changeDirectory(const std::string& directory);

  Ftp& ftp_;
  MultiFileCall& call_;
  int destination_;
  std::string destinationPath_;
  LocalTree tree_;
  int32_t type_ = 0;
  bool blocking_ = true;
  int32_t parallel_ = 1;
  /// The server offers MLSD (FEAT): directories are listed with it, and a tree walk starts
  /// from it instead of a recursive LIST.
  bool machineListings_ = false;
  /// Plain files are downloaded with the size of their listing entry (SizeFromListing, in
  /// binary type): no SIZE is asked.
  bool sizeFromListing_ = false;
  /// Event-driven operation: the last listing was only started (it has not ended).
  bool listingRunning_ = false;
  /// The remote directory this session is in between listings ("" when unknown).
  std::string remoteHere_;
  /// The retries of blocking operation (none without Retries).
  std::unique_ptr<SessionSteps> steps_;
  /// Made for the first download when Parallel asks for one; destroyed first.
  std::unique_ptr<TransferPool> pool_;
};

} // namespace kivo::multi
