// Named sites: the configuration file's [name] sections of "key = value" settings, so that a
// URL naming the site as its host takes them, as ssh does with its Host aliases. The keys are
// the long options' names (and host); options on the command line win.
#pragma once

#include "Parsed.h"
#include "UrlParser.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivoftp {

/// One "key = value" line of a site.
struct SiteSetting {
  std::string key; ///< in lower case
  std::string value;
  int line = 0;
};

/// One [name] section.
struct Site {
  std::string name;
  int line = 0;
  std::vector<SiteSetting> settings;

  /// The setting of that key; nullptr when the site has none.
  const SiteSetting* find(std::string_view key) const;
};

/// The keys a site may set, in the order the manual lists them: host, password (the login's),
/// retry and limit-rate (handed to their options once the tool has them), and the long options'
/// names among port, user, password-file, netrc, tls, ca-file, cert, key, active, code-page and
/// parallel that the tool has.
std::vector<std::string> siteKeys();

/// Parses the text of a configuration file. Lines: "[name]" starts a site; "key = value" sets
/// a key of the site above it (blanks around both are dropped; double quotes around the value
/// keep blanks in it); empty lines and lines starting with "#" or ";" are skipped. "~/" at the
/// start of a file name stands for the home directory. Each value is checked as its option
/// checks it; a site names its password once (password or password-file). A failure names the
/// line: "LINE: what is wrong".
Parsed<std::vector<Site>> parseSiteConfig(std::string_view text);

/// The site named host (letter case ignored); nullptr when there is none.
const Site* findSite(const std::vector<Site>& sites, std::string_view host);

/// The command line with the site's options in front, so that the command line's own come
/// later and win: each setting as "--key=value" (a flag as "--key" when yes), leaving out host,
/// port and user (siteTarget takes them), the password (the login takes it after the command
/// line's) and the options the command or the tool does not take.
std::vector<std::string> withSiteOptions(const Site& site, const std::string& command,
                                         const std::vector<std::string>& arguments);

/// The URL as the site directs it: the site's host (the site's name when it sets none), and
/// its port and user where the URL names none.
FtpUrl siteTarget(const Site& site, FtpUrl url);

/// Why the configuration file at path must not be used ("" when it may be): someone other
/// than its owner can write it, or it belongs to another user (root excepted).
std::string configFileRefusal(const std::string& path);

/// A warning when the file at path can be read by others and one of sites names a password
/// ("" when not).
std::string configFileWarning(const std::string& path, const std::vector<Site>& sites);

/// The sites of the configuration file at path; none when there is no such file. A file that
/// cannot be read or must not be used fails with kExitLocal, one that does not parse with
/// kExitUsage; the text names the file (and the line).
Parsed<std::optional<std::vector<Site>>> loadSiteConfig(const std::string& path);

} // namespace kivoftp
