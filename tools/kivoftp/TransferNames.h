// Which remote and local names a download or an upload uses.
#pragma once

#include "Parsed.h"
#include "UrlParser.h"

#include <optional>
#include <string>
#include <vector>

namespace kivoftp {

/// A path on the server split into the directory to change to and the file name in it.
struct RemotePath {
  std::string directory; ///< "" = the login directory; "/" for a file at the root
  std::string name;      ///< "" when the path names no file
};

/// Splits at the last "/": "a/b/c" gives "a/b" and "c", "/c" gives "/" and "c".
RemotePath splitRemotePath(const std::string& path);

/// The local file name a remote name is saved under when no path is given: the name must stay
/// in the current directory, so "", ".", ".." and names with "/" are refused.
Parsed<std::string> localNameFor(const std::string& remoteName);

/// What a command does once logged in: change to directory, then move remoteName from or to
/// localPath (a get's "-" = stdout), or work on names (rm, mkdir, rmdir, mv).
struct TransferPlan {
  std::string directory;
  std::string remoteName;
  std::string localPath;
  std::vector<std::string> names = {};
  /// The local path was named on purpose (-o): it may be a symbolic link to write through.
  bool followLinks = false;
};

/// Plans "get URL [-o PATH]": the URL must name a file; without -o the file's own name is
/// used in the current directory (refused when it would land elsewhere).
Parsed<TransferPlan> planDownload(const FtpUrl& url, const std::optional<std::string>& output);

/// Plans "put FILE URL": a URL naming a directory (ending in "/") takes FILE's base name.
Parsed<TransferPlan> planUpload(const std::string& localPath, const FtpUrl& url);

} // namespace kivoftp
