// MultiGet: the work of Ftp::MGet once its arguments are checked: the listing of each source
// item, the tree walk where the server does not expand it, and the downloads into the
// destination directory.
#pragma once

#include "multi/DownloadFile.h"
#include "multi/LocalTree.h"
#include "multi/MultiFileCall.h"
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

  /// Fetches what source names. 0, or the error that ends the call early (the whole directory's
  /// listing failed, an item's directory cannot be entered). With Parallel above 1 in blocking
  /// operation the downloads go over a transfer pool; they have all ended when run returns.
  Status run(std::string_view source);

private:
  /// A listed entry; directory is relative to the listed directory (base rule applied).
  struct Listed {
    std::string name;
    bool isDirectory = false;
    std::string directory;
  };
  using Entries = std::vector<Listed>;

  enum class Outcome { Fetched, LocalCopyExists, Failed };

  Status wholeDirectory();
  Status fetchItem(const SourceItem& item);
  Status listEntries(const std::string& argument, std::vector<std::shared_ptr<ListEntry>>* out);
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
  Status fetchItems(std::string_view source);
  Outcome download(const std::string& remote, int directory, const std::string& rel,
                   const std::string& localName, bool overwrite);
  /// Hands the download to the pool; its outcome is reported in its turn.
  void downloadInPool(const std::string& remote, int directory, const std::string& localName,
                      bool overwrite);
  static Outcome placed(Status retrieved, bool aborted, DownloadFile& file, bool overwrite);
  void report(const std::string& remote, Outcome outcome, bool inTurn);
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
  /// The remote directory this session is in between listings ("" when unknown).
  std::string remoteHere_;
  /// Made for the first download when Parallel asks for one; destroyed first.
  std::unique_ptr<TransferPool> pool_;
};

} // namespace kivo::multi
