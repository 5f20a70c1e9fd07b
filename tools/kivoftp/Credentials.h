// Where kivoftp's login comes from: options, the URL, a password file, ~/.netrc or a prompt.
#pragma once

#include "Netrc.h"
#include "Parsed.h"
#include "UrlParser.h"

#include <optional>
#include <string>

namespace kivoftp {

/// The login to use.
struct Credentials {
  std::string user;
  std::string password;
  std::string account;
  bool needsPrompt = false; ///< a named user without a password from any source
};

/// What the command line and files offer.
struct CredentialSources {
  std::optional<std::string> optionUser;        ///< --user
  std::optional<std::string> filePassword;      ///< the first line of --password-file
  std::optional<NetrcEntry> netrc;              ///< the entry for the host (with --netrc)
  std::optional<std::string> sitePassword = {}; ///< the password of the URL's named site
};

/// The user name of the anonymous login and the password it sends.
inline constexpr const char* kAnonymousUser = "anonymous";
inline constexpr const char* kAnonymousPassword = "anonuser@";

/// Chooses the login. User: --user, else the URL's, else the netrc login, else anonymous.
/// Password: the URL's, else the password file's, else the site's, else the netrc password when
/// the netrc login
/// is the chosen user (or names none), else "anonuser@" for anonymous, else a prompt.
Credentials chooseCredentials(const FtpUrl& url, const CredentialSources& sources);

/// The first line of a file ("-": of standard input), without its line end; fails when it
/// cannot be read.
Parsed<std::string> readPasswordFile(const std::string& path);
/// A warning when the netrc file at path can be read or written by others than its owner
/// ("" when not, or when there is no such file).
std::string netrcPermissionWarning(const std::string& path);
/// The netrc file's path: $NETRC, else $HOME/.netrc.
std::string netrcPath();
/// The whole text of a file; fails when it cannot be read.
Parsed<std::string> readWholeFile(const std::string& path);

} // namespace kivoftp
