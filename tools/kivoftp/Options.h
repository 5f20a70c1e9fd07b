// kivoftp's command line: options, the command word and its arguments.
#pragma once

#include "Parsed.h"
#include "UrlParser.h"

#include <kivoftp/Sync.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kivoftp {

/// The options of one invocation.
struct Options {
  std::optional<std::string> user;         ///< --user
  std::optional<std::string> passwordFile; ///< --password-file
  bool netrc = false;                      ///< --netrc
  std::optional<int32_t> port;             ///< --port
  std::optional<int32_t> timeoutMs;        ///< --timeout (0 = event-driven engine)
  std::optional<ProxyUrl> proxy;           ///< --proxy
  std::optional<std::string> codePage;     ///< --code-page
  bool trace = false;                      ///< --trace (also set by --trace-file)
  std::optional<std::string> traceFile;    ///< --trace-file: the trace goes there, not stderr
  bool quiet = false;                      ///< --quiet
  bool help = false;                       ///< --help, -h
  bool version = false;                    ///< --version
  bool json = false;                       ///< --json: ls entries and transfer results as JSON
  bool parents = false;                    ///< -p / --parents (mkdir): make missing parents
  bool keepGoing = false;                  ///< -k / --keep-going (shell): go on after a failure
  bool active = false;                     ///< --active: data connections by PORT
  bool ascii = false;                      ///< --ascii
  bool binary = false;                     ///< --binary
  bool zip = false;                        ///< --zip (get, put): a zipped transfer
  bool progress = false;                   ///< --progress: a progress bar even off a terminal
  bool noProgress = false;                 ///< --no-progress
  bool raw = false;                        ///< --raw (ls): the listing text as sent
  bool resume = false;                     ///< --resume (get, put)
  bool append = false;                     ///< --append (put)
  bool unique = false;                     ///< --unique (put)
  bool verify = false;                     ///< --verify (get, put): compare with the server's
  bool noVerify = false;                   ///< --no-verify (put, mput): no size check after
  std::optional<std::string> output;       ///< -o / --output (get): a file, or "-" for stdout
  std::optional<std::string> destination;  ///< -d / --destination (mget): where files go
  std::optional<std::string> localDir;     ///< -C / --local-dir (mput): where patterns start
  std::optional<int32_t> tls;              ///< --tls MODE as an Authentication value
  bool insecure = false;                   ///< --insecure: no certificate checks
  std::optional<std::string> caFile;       ///< --ca-file: trusted roots instead of the system's
  std::optional<std::string> certFile;     ///< --cert: client certificate (PEM)
  std::optional<std::string> keyFile;      ///< --key: its private key (PEM; default: --cert)
  std::optional<int32_t> parallel;         ///< --parallel (mget, mput): files moved at once
  std::optional<int32_t> maxDepth;         ///< --max-depth (mget, mput): deepest tree level
  std::optional<int32_t> maxEntries;       ///< --max-entries (mget, mput): most entries met
  bool noFeatures = false;                 ///< --no-features: no FEAT after the login
  bool dryRun = false;                     ///< --dry-run (sync): print the plan only
  bool deleteExtra = false;                ///< --delete (sync): remove what the source lacks
  bool deleteEmptySource = false;          ///< --delete-empty-source (sync, with --delete)
  bool checksum = false;                   ///< --checksum (sync): compare by HASH or XCRC
  bool sizeOnly = false;                   ///< --size-only (sync): compare sizes alone
  std::vector<kivo::SyncFilter> filters;   ///< --include / --exclude (sync), in their order
  std::optional<int32_t> retry;            ///< --retry (get, put, sync)
  std::optional<int32_t> retryDelay;       ///< --retry-delay MS: the first retry's wait
  std::optional<int64_t> limitRate;        ///< --limit-rate: bytes per second for the run
  bool zeroCopy = false;                   ///< --zero-copy: splice and sendfile in the clear
};

/// Retries of a transient failure when --retry is not given, and the first wait (ms).
inline constexpr int32_t kDefaultRetries = 3;
inline constexpr int32_t kDefaultRetryDelay = 1000;

/// A rate such as "500K" (K, M and G multiply by 1024, 1024^2 and 1024^3): bytes per second
/// above 0, or the reason it is refused.
Parsed<int64_t> parseRate(const std::string& text);

/// The --tls modes and the Authentication values they select.
struct TlsMode {
  const char* name;
  int32_t authentication;
  const char* meaning;
};
extern const std::vector<TlsMode> kTlsModes;

/// A parsed command line.
struct Invocation {
  Options options;
  std::string command;                ///< a name of the command table ("" with --help, --version)
  std::vector<std::string> arguments; ///< the command's arguments, the URL first
};

/// Parses the arguments after the program name. Options (--name VALUE or --name=VALUE) may
/// stand anywhere before "--"; the first other word is the command. The command's argument
/// count is checked, and so are options that only some commands take or that exclude each
/// other. "-o PATH", "-d DIR", "-C DIR", "-p", "-k" and "-h" are the short forms of
/// "--output PATH", "--destination DIR", "--local-dir DIR", "--parents", "--keep-going" and
/// "--help". A lone "-" is a word (stdin for put, stdout for -o).
Parsed<Invocation> parseCommandLine(const std::vector<std::string>& arguments);

/// The usage text: commands, URL, options and exit statuses.
std::string usageText();
/// Every option's long name ("--user", ...), in no particular order.
std::vector<std::string> optionNames();
/// The --version text.
std::string versionText();

/// Options that only some commands take, and options that exclude each other: "" when the
/// combination is fine, else why not.
std::string checkCombinations(const std::string& command, const Options& options);

} // namespace kivoftp
