// Client: an FTP session as a value. Calls return a Result; each has a blocking form and a
// coroutine form (the same name with Async) awaited on the thread's EventLoop. Both drive the
// Ftp object underneath. Needs C++20.
#pragma once

#include <kivoftp/Certificate.h>
#include <kivoftp/Export.h>
#include <kivoftp/Result.h>
#include <kivoftp/Secret.h>
#include <kivoftp/Task.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace kivo {

class Ftp;

/// Which connections run TLS.
enum class Tls {
  None,     ///< everything in the clear
  Explicit, ///< "AUTH TLS" after the greeting; commands and data protected
  Implicit, ///< TLS from the first byte (port 990 by default); commands and data protected
};

/// The checks of the server's certificate; each one on by default.
struct CertificateChecks {
  bool hostName = true;    ///< the certificate names the host connected to
  bool dates = true;       ///< it is within its validity dates
  bool trustedRoot = true; ///< it chains to a trusted root (the CA file's, else the system's)
  bool signature = true;   ///< its signatures verify
};

/// How data connections are made.
enum class DataConnection {
  Passive, ///< the client connects to the server (EPSV/PASV)
  Active,  ///< the server connects to the client (EPRT/PORT)
};

/// How often connect tries before it gives up.
struct RetryPolicy {
  /// Attempts in all (values below 1 count as 1).
  int attempts = 1;
  /// Wait between two attempts.
  std::chrono::milliseconds delay{500};
};

/// What a Client connects to and how; made with designated initialisers:
/// `kivo::Client ftp({.host = "ftp.example.org", .user = "alice", .password = kivo::Secret(pw)});`
struct KIVO_API ClientOptions {
  std::string host{};             ///< name or address of the server
  uint16_t port = 0;              ///< 0: 21, or 990 with Tls::Implicit
  std::string user = "anonymous"; ///< login name
  Secret password{};              ///< login password (wiped when the options go)
  Tls tls = Tls::None;            ///< which connections run TLS
  CertificateChecks checks{};     ///< what is checked of the server's certificate
  std::string caFile{};           ///< PEM file of the trusted roots ("" = the system's)
  std::string certificateFile{};  ///< client certificate (PEM), for servers that ask for one
  std::string keyFile{};          ///< its private key ("" = in certificateFile)
  /// Decides on the server's certificate instead of the checks alone: passed says whether it
  /// passed them; what it returns is the verdict (for example, pinning a fingerprint).
  std::function<bool(const Certificate& server, bool passed)> certificateCheck{};
  DataConnection data = DataConnection::Passive;   ///< passive or active data connections
  std::chrono::milliseconds timeout{30000};        ///< longest silence of the server in a call
  std::chrono::milliseconds greetingTimeout{5000}; ///< an ungreeted connection is made anew
  std::string codePage{}; ///< "" keeps the library's (UTF-8 unless set); library-wide
  bool features = true;   ///< ask FEAT at login (UTF-8 names, MLSD listings)
  int parallel = 1;       ///< files mget and mput move at once (blocking forms)
  RetryPolicy retry{};    ///< how connect retries

  /// A copy with a copy of the password (options are move-only for its sake).
  ClientOptions copy() const;
};

/// One entry of a directory listing.
struct Entry {
  /// What the entry is.
  enum class Type { File, Directory, Link, Other };
  std::string name{};              ///< its name
  Type type = Type::Other;         ///< its kind
  int64_t size = 0;                ///< its size in bytes
  std::chrono::sys_seconds time{}; ///< modified (UTC); the epoch when not listed
  std::filesystem::perms permissions = std::filesystem::perms::none; ///< its mode bits
  std::string owner{};      ///< owner name ("" when not listed)
  std::string linkTarget{}; ///< a link's target ("" otherwise)
};

/// Where a transfer stands.
struct Progress {
  int64_t done = 0;               ///< bytes moved (from the restart offset when resuming)
  std::optional<int64_t> total{}; ///< the file's size, when the server told it
  double bytesPerSecond = 0;      ///< mean rate since the transfer started
};

/// Receives the bytes of a download in arrival order.
using ByteSink = std::function<void(std::span<const std::byte>)>;

/// What a transfer reports and what stops it.
struct TransferOptions {
  /// Called as bytes move, on the Client's thread.
  std::function<void(const Progress&)> progress{};
  /// A stop request aborts the transfer ("ABOR"); the call then fails with mrAbort and a
  /// local file to be replaced stays as it was.
  std::stop_token stop{};
};

/// A server reply.
struct Reply {
  int code = 0;       ///< its three-digit code
  std::string text{}; ///< its text, all lines, without the last line end
};

/// What mget or mput did.
struct Batch {
  std::vector<std::string>
      moved{}; ///< the path of each file moved (remote for mget, local for mput)
  std::vector<std::string> failed{}; ///< one text per file that failed, saying why
};

/// Which way sync copies.
enum class SyncDirection {
  Download, ///< the remote tree is the source, the local one the target
  Upload,   ///< the local tree is the source, the remote one the target
};

/// How sync tells that a file changed.
enum class SyncCompare {
  /// Size and modification time, to the second.
  SizeAndTime,
  /// Size alone.
  SizeOnly,
  /// Size, then the server's checksum (HASH or XCRC) where it offers one; size and time where
  /// it offers neither (the report's notes say so).
  Checksum,
};

/// One include or exclude rule of a sync, matched against the path relative to the roots
/// ("a/b/c.txt"): "*" any run of characters but "/", "?" one character but "/", "**" any run
/// including "/"; a leading "/" anchors it at the root, a trailing "/" makes it match
/// directories only. The first rule that matches decides; a path no rule matches is included.
struct SyncRule {
  bool include = false;  ///< true: include; false: exclude
  std::string pattern{}; ///< the glob
};

/// What sync makes equal and how; made with designated initialisers:
/// `ftp.sync({.direction = kivo::SyncDirection::Upload, .localDirectory = "site",
/// .remoteDirectory = "/www", .deleteExtra = true})`.
struct SyncRequest {
  SyncDirection direction = SyncDirection::Download; ///< which tree is the source
  std::filesystem::path localDirectory{}; ///< the local root ("" = the current directory)
  std::string remoteDirectory{};          ///< the remote root ("" = the current one)
  /// Target files and directories the source lacks are deleted, after every copy succeeded;
  /// never outside the target root, never what a rule excludes.
  bool deleteExtra = false;
  /// With deleteExtra: an empty source root still deletes (otherwise sync fails with
  /// mrOperationRefused, so that a server's glitch does not wipe a mirror).
  bool deleteEmptySource = false;
  SyncCompare compare = SyncCompare::SizeAndTime; ///< how a changed file is told
  std::vector<SyncRule> filters{};                ///< the include and exclude rules, in order
  int maxDepth = 0;    ///< deepest level taken part in (1 = the root's files only); 0 = no limit
  bool dryRun = false; ///< only plan: the report lists the actions, nothing is changed
  int parallel = 0;    ///< files moved at once; 0 = ClientOptions::parallel
  int retries = 0;     ///< how often a step that failed transiently is tried again
  std::chrono::milliseconds retryDelay{1000}; ///< wait before the first retry (then doubled)
};

/// One action of a sync.
struct SyncItem {
  /// What the action does.
  enum class Kind {
    Copy,            ///< the source file goes over the target's (or where it is missing)
    MakeDirectory,   ///< a directory the target lacks is made
    SetTime,         ///< same content, other time: only the target's time is set
    DeleteFile,      ///< a target file the source lacks is deleted
    DeleteDirectory, ///< a target directory the source lacks is removed
    Skip,            ///< left alone (a link, a special file, an unsafe name), reason says why
  };
  Kind kind = Kind::Copy; ///< its kind
  std::string path{};     ///< relative to both roots, "/" between components ("" = the root)
  std::string reason{};   ///< why: "new", "size differs", "time differs", ...
  int64_t size = -1;      ///< the source file's size (-1 when not a file or not known)
  std::optional<std::chrono::sys_seconds> modified{}; ///< the source file's time, when known
  bool done = false; ///< carried out (never in a dry run, nor for a Skip)
};

/// What a sync did, or in a dry run would do.
struct SyncReport {
  std::string remoteRoot{};         ///< the remote root as the server names it
  std::vector<SyncItem> actions{};  ///< every action in the order it is taken
  std::vector<std::string> notes{}; ///< what the caller should know, one sentence each
  int64_t unchanged = 0;            ///< source files that needed nothing
  int64_t copied = 0;               ///< files copied
  int64_t deleted = 0;              ///< files and directories deleted
  int64_t bytes = 0;                ///< bytes of file data moved
  /// One Error per action that failed, with the server's reply, the host and the path (the
  /// remote one, or the local one for a local file's failure). Deletions are not taken when a
  /// copy failed.
  std::vector<Error> failures{};
};

/// One FTP session, move-only. Made from ClientOptions; connect logs in, and the destructor
/// logs out (waiting at most 3 s). Calls of one Client run one after another; use it from the
/// thread that made it. The coroutine forms run on that thread's EventLoop.
class KIVO_API Client {
public:
  /// A session to options.host, not yet connected.
  explicit Client(ClientOptions options);
  /// Logs out when connected (at most 3 s), else closes at once.
  ~Client();
  /// Takes over other's session; other is left empty (every call fails with mrNotConnected).
  Client(Client&& other) noexcept;
  /// Logs this one out, then takes over other's session.
  Client& operator=(Client&& other) noexcept;
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  /// Connects and logs in, retrying as options.retry says.
  Result<void> connect();
  /// Logs out ("QUIT") and closes.
  Result<void> close();
  /// The entries of a remote directory ("" = the current one), by MLSD when offered, else LIST.
  Result<std::vector<Entry>> list(std::string_view path = "");
  /// Downloads remote into the local file (written beside it, renamed over it on success);
  /// the bytes moved.
  Result<int64_t> get(std::string_view remote, const std::filesystem::path& local,
                      const TransferOptions& options = {});
  /// Downloads remote into out.
  Result<int64_t> get(std::string_view remote, std::ostream& out,
                      const TransferOptions& options = {});
  /// Downloads remote chunk by chunk into sink.
  Result<int64_t> get(std::string_view remote, ByteSink sink, const TransferOptions& options = {});
  /// Continues a download into the partial local file after checking that the remote file is
  /// the one it came from (mrRemoteChanged when not); a missing local file downloads all.
  Result<int64_t> resumeGet(std::string_view remote, const std::filesystem::path& local,
                            const TransferOptions& options = {});
  /// Uploads the local file to remote (replacing it); the bytes moved.
  Result<int64_t> put(const std::filesystem::path& local, std::string_view remote,
                      const TransferOptions& options = {});
  /// Uploads what in holds, to its end.
  Result<int64_t> put(std::istream& in, std::string_view remote,
                      const TransferOptions& options = {});
  /// Continues an upload of local onto the partial remote file after checking it.
  Result<int64_t> resumePut(const std::filesystem::path& local, std::string_view remote,
                            const TransferOptions& options = {});
  /// Makes the directory and every missing one above it; an existing directory is fine.
  Result<void> mkdirs(std::string_view path);
  /// Deletes a remote file.
  Result<void> remove(std::string_view path);
  /// Removes an empty remote directory.
  Result<void> removeDirectory(std::string_view path);
  /// Renames (or moves) a remote file or directory.
  Result<void> rename(std::string_view from, std::string_view to);
  /// The size of a remote file in bytes ("SIZE").
  Result<int64_t> size(std::string_view path);
  /// When a remote file was last modified, in UTC ("MDTM").
  Result<std::chrono::sys_seconds> modified(std::string_view path);
  /// Sends one command line as it stands; any reply is a success (Reply::code tells).
  Result<Reply> command(std::string_view line);
  /// Downloads the remote files pattern names ("dir/*.txt"; "dir/*" the whole tree) into the
  /// local directory; names from the server never place a file outside it.
  Result<Batch> mget(std::string_view pattern, const std::filesystem::path& localDirectory);
  /// Uploads the local files pattern names into the remote directory ("" = the current one).
  Result<Batch> mput(std::string_view pattern, std::string_view remoteDirectory = "");
  /// Makes the target tree equal to the source tree, moving only what changed: lists both,
  /// plans, then (unless a dry run) carries the plan out. Progress counts the bytes of the whole
  /// run (total: the sum of the copies' sizes); a stop request aborts it (mrAbort). Fails when
  /// the plan cannot be made (a listing failed, the empty-source guard) or the run is stopped or
  /// loses its session; an action that failed is in SyncReport::failures.
  Result<SyncReport> sync(const SyncRequest& request, const TransferOptions& options = {});

  /// connect, awaited.
  Task<Result<void>> connectAsync();
  /// close, awaited.
  Task<Result<void>> closeAsync();
  /// list, awaited.
  Task<Result<std::vector<Entry>>> listAsync(std::string path = "");
  /// get into a local file, awaited.
  Task<Result<int64_t>> getAsync(std::string remote, std::filesystem::path local,
                                 TransferOptions options = {});
  /// get into a stream (which must outlive the call), awaited.
  Task<Result<int64_t>> getAsync(std::string remote, std::ostream& out,
                                 TransferOptions options = {});
  /// get into a sink, awaited.
  Task<Result<int64_t>> getAsync(std::string remote, ByteSink sink, TransferOptions options = {});
  /// resumeGet, awaited.
  Task<Result<int64_t>> resumeGetAsync(std::string remote, std::filesystem::path local,
                                       TransferOptions options = {});
  /// put from a local file, awaited.
  Task<Result<int64_t>> putAsync(std::filesystem::path local, std::string remote,
                                 TransferOptions options = {});
  /// put from a stream (which must outlive the call), awaited.
  Task<Result<int64_t>> putAsync(std::istream& in, std::string remote,
                                 TransferOptions options = {});
  /// resumePut, awaited.
  Task<Result<int64_t>> resumePutAsync(std::filesystem::path local, std::string remote,
                                       TransferOptions options = {});
  /// mkdirs, awaited.
  Task<Result<void>> mkdirsAsync(std::string path);
  /// remove, awaited.
  Task<Result<void>> removeAsync(std::string path);
  /// removeDirectory, awaited.
  Task<Result<void>> removeDirectoryAsync(std::string path);
  /// rename, awaited.
  Task<Result<void>> renameAsync(std::string from, std::string to);
  /// size, awaited.
  Task<Result<int64_t>> sizeAsync(std::string path);
  /// modified, awaited.
  Task<Result<std::chrono::sys_seconds>> modifiedAsync(std::string path);
  /// command, awaited.
  Task<Result<Reply>> commandAsync(std::string line);
  /// mget, awaited (one file after another: parallel applies to the blocking form).
  Task<Result<Batch>> mgetAsync(std::string pattern, std::filesystem::path localDirectory);
  /// mput, awaited (one file after another).
  Task<Result<Batch>> mputAsync(std::string pattern, std::string remoteDirectory = "");
  /// sync, awaited (its steps run within the call, the loop turning underneath).
  Task<Result<SyncReport>> syncAsync(SyncRequest request, TransferOptions options = {});

  /// True while logged in.
  bool connected() const;
  /// The options it was made with (the password included); defaults once moved from.
  const ClientOptions& options() const;
  /// The component interface's object underneath, for what Client does not offer. Calls on it
  /// bypass Client's bookkeeping: do not call it while a call of Client runs, nor on a Client
  /// moved from.
  Ftp& ftp();

  /// The session's state (defined with the implementation).
  struct KIVO_LOCAL Impl;

private:
  std::unique_ptr<Impl> impl_;
};

/// A Client connected (and logged in) with options, or why it could not be.
KIVO_API Result<Client> connect(ClientOptions options);
/// connect, awaited.
KIVO_API Task<Result<Client>> connectAsync(ClientOptions options);

} // namespace kivo
