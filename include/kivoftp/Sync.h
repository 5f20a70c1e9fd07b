// Sync: makes a local directory tree and a remote one equal, moving only what changed.
#pragma once

#include <kivoftp/Export.h>
#include <kivoftp/Ftp.h>
#include <kivoftp/Status.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kivo {

/// Which way a Sync copies.
enum SyncDirectionConstants : int32_t {
  syncDownload = 0, ///< the remote tree is the source, the local one the target
  syncUpload = 1,   ///< the local tree is the source, the remote one the target
};

/// How a Sync tells that a file changed.
enum SyncCompareConstants : int32_t {
  /// Size and modification time (to the second): MLSD's modify fact where the server offers
  /// MLSD, else MDTM for each file whose size matches.
  syncSizeAndTime = 0,
  /// Size alone.
  syncSizeOnly = 1,
  /// Size, then the checksum by HASH or XCRC where the server offers one (size and time where
  /// it offers neither; the plan says so in its notes).
  syncChecksum = 2,
};

/// What a planned action does.
enum SyncActionConstants : int32_t {
  syncCopy = 0,            ///< the source file goes over the target's (or where it is missing)
  syncMakeDirectory = 1,   ///< a directory the target lacks is made ("" = the target's root)
  syncSetTime = 2,         ///< same content, other time: only the target's time is set
  syncDeleteFile = 3,      ///< a target file the source lacks is deleted (deleteExtra)
  syncDeleteDirectory = 4, ///< a target directory the source lacks is removed once empty
  syncSkip = 5,            ///< left alone, with the reason (a link, a special file, a name)
};

/// One include or exclude rule. pattern is matched against the path relative to the root
/// ("a/b/c.txt"): "*" any run of characters but "/", "?" one character but "/", "**" any run
/// including "/". A pattern that begins with "/" is anchored at the root; one that does not
/// matches the whole path or any part of it that begins after a "/". A pattern that ends with
/// "/" matches directories only, and of the others only those that end with "/**" meet
/// directories (so "*.txt" or "*" decide about files alone); a directory excluded is neither
/// walked nor deleted, and a directory holding something excluded is never removed.
struct SyncFilter {
  bool include = false; ///< true: include; false: exclude
  std::string pattern;  ///< the glob
};

/// What a Sync compares and how. The Ftp object's Parallel, MaxTreeDepth and MaxTreeEntries
/// apply as they do to MGet and MPut.
struct SyncOptions {
  /// syncDownload or syncUpload.
  int32_t direction = syncDownload;
  /// The remote root ("" = the current remote directory). As a target it is made when missing.
  std::string remoteDirectory;
  /// The local root ("" = the current local directory); it must exist.
  std::string localDirectory;
  /// syncSizeAndTime, syncSizeOnly or syncChecksum.
  int32_t compare = syncSizeAndTime;
  /// Target files and directories that the source lacks are deleted (files, then the emptied
  /// directories, deepest first), after every copy has succeeded. Never outside the target
  /// root, never what a filter excludes.
  bool deleteExtra = false;
  /// With deleteExtra: an empty source root still deletes (otherwise the plan fails with
  /// mrOperationRefused, as a guard against wiping a mirror after a server glitch).
  bool deleteEmptySource = false;
  /// The rules, in order: the first one that matches decides; a path no rule matches is
  /// included.
  std::vector<SyncFilter> filters;
  /// The deepest level taken part in, counted in path components (1 = the files of the root
  /// only); deeper entries are neither copied nor deleted. 0 = no limit (MaxTreeDepth still
  /// bounds the walk).
  int32_t maxDepth = 0;
  /// How often a step that failed transiently is tried again (421, 425, 426, 450, 451, a
  /// reset or cut connection, a time-out, a failed data connection); 0 (default) = never.
  /// A lost control connection is made again and logged in again first, the remote root
  /// entered again, and a download resumes where it stopped.
  int32_t retries = 0;
  /// Milliseconds before the first retry; each further one waits twice as long (at most 60 s),
  /// with a random part of up to half of it either way. The waits are timers on the thread's
  /// EventLoop.
  int32_t retryDelay = 1000;
};

/// One step of a plan.
struct SyncAction {
  /// A SyncActionConstants value.
  int32_t kind = syncCopy;
  /// The path relative to both roots, "/" between components ("" = the root itself).
  std::string path;
  /// Why: "new", "size differs", "time differs", "checksum differs", "newer here", or for
  /// syncSkip what is left alone and why.
  std::string reason;
  /// The source file's size in bytes (-1 when not a file or not known).
  int64_t size = -1;
  /// The source file's modification time in seconds since 1970 UTC (-1 when not known).
  int64_t modified = -1;
};

/// What a Sync plans to do: the actions in the order Run takes them, and what it noticed.
struct SyncPlan {
  /// The options the plan was made with.
  SyncOptions options;
  /// The remote root as the server names it (absolute).
  std::string remoteRoot;
  /// The actions: directories to make, copies and time settings in walk order, then the
  /// deletions (files, then directories, deepest first).
  std::vector<SyncAction> actions;
  /// Files of the source that need nothing.
  int64_t unchanged = 0;
  /// What the caller should know, one sentence each (a checksum the server cannot give, times
  /// it cannot set).
  std::vector<std::string> notes;
};

/// The receiver of a running Sync's news; override what you want.
class KIVO_API SyncEvents {
public:
  virtual ~SyncEvents() = default;
  /// An action begins.
  virtual void ActionStarted(const SyncAction& action);
  /// An action has ended: status 0, or why it failed (reason: the server's reply or the local
  /// error).
  virtual void ActionEnded(const SyncAction& action, Status status, const std::string& reason);
  /// A step failed transiently (reason) and is tried again as attempt of attempts after
  /// delayMs milliseconds; what names the step (a path, or "the listing of DIR").
  virtual void Retrying(const std::string& what, const std::string& reason, int32_t attempt,
                        int32_t attempts, int32_t delayMs);
  /// Bytes of file data moved so far over the whole run (copies that failed and were tried
  /// again count once each time).
  virtual void Bytes(int64_t moved);
};

/// Whether a failure may pass when the step is tried again, by the rule Sync's retries follow:
/// the replies 421, 425, 426, 450 and 451 (reason: the error's text, which begins with the
/// server's reply), a transfer that ended short, a reset, cut or refused connection, an
/// unreachable network, a time-out, a TLS handshake cut short; not any other reply (530, 550,
/// 553, ...), a refused certificate, a local file's error, an abort or a failed check.
KIVO_API bool IsTransientFailure(Status status, const std::string& reason);

/// A sync over one logged-in Ftp object: Plan lists both trees and compares them, Run carries
/// out a plan. Both do all their work within the call in either engine: in event-driven
/// operation (TimeOut 0) each step runs event-driven and the call runs the thread's EventLoop
/// until it has ended, bounded by ReplyTimeOut, as CheckTransfer waits. Error events are not
/// fired while they run (as for MGet); each failure is in the result or in ActionEnded.
/// What the server offers (MLSD, MFMT, HASH, XCRC) is known from FEAT: turn NegotiateFeatures on
/// before the Login, else Sync lists with LIST, asks MDTM and sets no remote times.
/// Listings are MLSD where the server offers it, else LIST; remote names that could lead
/// outside the target, symbolic links (either side) and special files are skipped with a note.
/// Downloads go into NAME.part beside their target, which takes the name only on success
/// with the server's modification time; a NAME.part left by a cut run is resumed after the
/// last 64 KiB of it have been fetched again and found equal. Uploads set the server's time with
/// MFMT where offered; where not, the comparison takes a remote copy at least as new as the
/// local file as current, so a second run moves nothing either (it relies on the server's clock
/// not lagging this one's).
class KIVO_API Sync {
public:
  /// Works with ftp (logged in), which must outlive it.
  explicit Sync(Ftp& ftp);
  ~Sync();
  Sync(const Sync&) = delete;
  Sync& operator=(const Sync&) = delete;

  /// Lists both trees and fills plan. mrInvalidParam1 for options out of range;
  /// mrInvalidParam2 when the local root is no directory; the error of a listing that failed
  /// (after its retries), with its text: a failed listing never reads as an empty directory;
  /// mrTreeLimit past MaxTreeDepth or MaxTreeEntries; mrOperationRefused when deleteExtra
  /// meets an empty source root without deleteEmptySource.
  Status Plan(const SyncOptions& options, SyncPlan* plan);
  /// Carries out plan (events may be nullptr). 0 when every action succeeded; else the first
  /// failure, recorded, with every action's own outcome in ActionEnded. Deletions run only when
  /// every copy succeeded. AbortCommand or Abort stops it (mrAbort).
  Status Run(const SyncPlan& plan, SyncEvents* events = nullptr);

  struct Impl;

private:
  std::unique_ptr<Impl> impl_;
};

} // namespace kivo
