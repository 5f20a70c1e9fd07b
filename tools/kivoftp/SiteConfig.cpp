// Named sites: the [name] sections of kivoftp's configuration file.
#include "SiteConfig.h"

#include "ExitCodes.h"
#include "Options.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kivoftp {
namespace {

// Every key a site may know; those of options the tool lacks are left out by siteKeys(), but
// for retry and limit-rate, which are taken and go to their options once the tool has them.
constexpr std::string_view kKeys[] = {
    "host", "port", "user",   "password",  "password-file", "netrc", "tls",       "ca-file",
    "cert", "key",  "active", "code-page", "parallel",      "retry", "limit-rate"};

// Keys that are no options: the login's password, and those always taken.
bool alwaysKey(std::string_view key) {
  return key == "host" || key == "password" || key == "retry" || key == "limit-rate";
}

// optionNames() lists names with their leading dashes, so the key "port" is looked up as "--port".
bool toolHasOption(std::string_view key) {
  const std::vector<std::string> options = optionNames();
  return std::find(options.begin(), options.end(), "--" + std::string(key)) != options.end();
}

// The settings siteTarget applies to the URL rather than as options.
bool isUrlPart(std::string_view key) {
  return key == "host" || key == "port" || key == "user";
}

bool isFlag(std::string_view key) {
  return key == "netrc" || key == "active";
}

bool namesFile(std::string_view key) {
  return key == "password-file" || key == "ca-file" || key == "cert" || key == "key";
}

// Changes ASCII letters alone, whatever the locale; the bytes of UTF-8 characters pass unchanged.
std::string lowerCase(std::string_view text) {
  std::string lower(text);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower;
}

// Returns a view into the caller's text, not a copy, so the result must not outlive that text.
// Carriage returns are not trimmed here; parseSiteConfig drops them first.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
    text.remove_suffix(1);
  return text;
}

// An empty optional means the word is neither yes nor no. checkValue turns that into an error, so
// optionWords can later treat it as off without hiding a mistake in a parsed site.
std::optional<bool> booleanValue(const std::string& value) {
  const std::string word = lowerCase(value);
  if (word == "yes" || word == "true" || word == "on" || word == "1") return true;
  if (word == "no" || word == "false" || word == "off" || word == "0") return false;
  return std::nullopt;
}

// The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative there and
// count as below 0x20. A tab inside a value counts as a control character too.
bool holdsControl(std::string_view text) {
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

// The option words of one setting: "--key=value", "--key" for a flag that is on, none for a
// flag that is off.
std::vector<std::string> optionWords(const SiteSetting& setting) {
  if (!isFlag(setting.key)) return {"--" + setting.key + "=" + setting.value};
  if (booleanValue(setting.value).value_or(false)) return {"--" + setting.key};
  return {};
}

// The options the words set, as the command line's parser reads them.
Parsed<Options> optionsOf(std::vector<std::string> words) {
  // The parser is given --help along with the words, and the flag is cleared again below, so the
  // returned options carry just what the words themselves set.
  words.emplace_back("--help");
  auto parsed = parseCommandLine(words);
  if (!parsed) return Parsed<Options>::failure(parsed.error());
  Options options = parsed->options;
  options.help = false;
  return options;
}

// "" when the value is one the key takes, else why not.
std::string checkValue(const SiteSetting& setting) {
  const std::string& value = setting.value;
  if (holdsControl(value)) return setting.key + " holds a control character";
  if (setting.key == "host") {
    // A blank, a slash or an "@" would belong to other parts of a URL, and siteTarget puts this
    // value into the URL's host as it stands.
    if (value.find_first_of(" /@") != std::string::npos)
      return "host needs a host name or address, not '" + value + "'";
    return "";
  }
  if (setting.key == "user" || setting.key == "password") return "";
  // A key that is accepted before its option exists, such as retry, has no parser to check it, so
  // its value passes as written.
  if (!toolHasOption(setting.key)) return "";
  if (isFlag(setting.key) && !booleanValue(value))
    return setting.key + " needs yes or no, not '" + value + "'";
  // Runs the value through the command line's own parser, so a site accepts and refuses the same
  // values as the option does, with the same message.
  auto options = optionsOf(optionWords(setting));
  return options ? "" : options.error();
}

std::string keyList() {
  std::string list;
  for (const std::string& key : siteKeys())
    list += (list.empty() ? "" : ", ") + key;
  return list;
}

// Expands a leading "~/" only, by putting HOME in place of the "~": with HOME=/home/u, "~/ca.pem"
// becomes "/home/u/ca.pem". Other values come back unchanged.
std::string withHome(const std::string& value) {
  if (value.rfind("~/", 0) != 0) return value;
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr ? home : "") + value.substr(1);
}

void wipe(std::string& text) {
  // The bytes are overwritten before clear(), which merely sets the length to 0 and leaves the old
  // characters in the buffer. explicit_bzero is used because a plain memset before the text is
  // dropped may be optimized away.
  if (!text.empty()) ::explicit_bzero(text.data(), text.size());
  text.clear();
}

// The whole file into text, without the buffers of a stream, and every buffer that held a
// part of it wiped (it may hold passwords); 0 or the errno.
int readWiping(const std::string& path, std::string* text) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  char chunk[4096];
  int error = 0;
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    // A read interrupted by a signal has moved no data and is simply tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error = errno;
    if (n <= 0) break;
    // Growth is done by hand because append() would free the old buffer with its content still in
    // it. The text is copied to a larger string, the old one wiped, and the two swapped. After a
    // first chunk of 4096 bytes at least 8192 are reserved, so a second full chunk fits without
    // another move.
    if (text->size() + static_cast<size_t>(n) > text->capacity()) {
      std::string larger;
      larger.reserve(2 * (text->size() + static_cast<size_t>(n)));
      larger = *text;
      wipe(*text);
      text->swap(larger);
    }
    text->append(chunk, static_cast<size_t>(n));
  }
  ::close(fd);
  ::explicit_bzero(chunk, sizeof chunk);
  // A partly read file is of no use to the caller, so a read error leaves text empty as well as
  // wiped.
  if (error != 0) wipe(*text);
  return error;
}

using Sites = std::vector<Site>;

Parsed<Sites> lineFailure(int line, const std::string& text) {
  return Parsed<Sites>::failure(std::to_string(line) + ": " + text);
}

} // namespace

// Returns the first match; parseSiteConfig refuses a repeated key, so a parsed site has no second
// one. The pointer goes into settings and is invalid once that vector grows or is destroyed.
const SiteSetting* Site::find(std::string_view key) const {
  auto found = std::find_if(settings.begin(), settings.end(),
                            [&](const SiteSetting& setting) { return setting.key == key; });
  return found == settings.end() ? nullptr : &*found;
}

// Keeps the order of kKeys. Since it drops keys whose option the tool lacks, parseSiteConfig
// reports those as unknown keys.
std::vector<std::string> siteKeys() {
  std::vector<std::string> keys;
  for (std::string_view key : kKeys)
    if (alwaysKey(key) || toolHasOption(key)) keys.emplace_back(key);
  return keys;
}

// Takes one line at a time off the front of text and stops at the first error. A setting belongs
// to the last section opened, is normalized, checked, and only then stored, so the sites returned
// hold checked values. Rules that involve two keys wait until the whole text is read. An empty
// text gives an empty list, not a failure.
Parsed<Sites> parseSiteConfig(std::string_view text) {
  const std::vector<std::string> keys = siteKeys();
  Sites sites;
  int number = 0;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    // For a last line without a newline, end is npos and substr takes all the rest; the next line
    // then empties text, which ends the loop.
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    // Counted before blank lines and comments are skipped, so the number matches what an editor
    // shows.
    ++number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = trimmed(line);
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    if (line.front() == '[') {
      // A lone "[" fails here, since it does not end in "]", so the size() - 2 below works on at
      // least two characters.
      if (line.back() != ']') return lineFailure(number, "a site is named as [name]");
      const std::string name(trimmed(line.substr(1, line.size() - 2)));
      if (name.empty() || holdsControl(name)) return lineFailure(number, "[] needs a site name");
      // findSite ignores letter case, so [Work] after [work] is refused; a host could otherwise
      // mean either section.
      if (const Site* earlier = findSite(sites, name))
        return lineFailure(number, "[" + name + "] is named already on line " +
                                       std::to_string(earlier->line));
      sites.push_back(Site{name, number, {}});
      continue;
    }
    // The first "=" splits the line, so a value may itself contain "=": "password = a=b" gives the
    // value "a=b".
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos)
      return lineFailure(number, "expected key = value, or [name]");
    SiteSetting setting{lowerCase(trimmed(line.substr(0, equals))),
                        std::string(trimmed(line.substr(equals + 1))), number};
    // Blanks were trimmed before this, so those inside the quotes survive. The size test keeps a
    // single quote character from counting as both ends. An empty pair of quotes leaves an empty
    // value, which is refused below.
    if (setting.value.size() >= 2 && setting.value.front() == '"' && setting.value.back() == '"')
      setting.value = setting.value.substr(1, setting.value.size() - 2);
    if (sites.empty()) return lineFailure(number, "a setting before the first [name]");
    if (std::find(keys.begin(), keys.end(), setting.key) == keys.end())
      return lineFailure(number, "unknown key '" + setting.key + "' (keys: " + keyList() + ")");
    if (setting.value.empty()) return lineFailure(number, setting.key + " needs a value");
    if (const SiteSetting* earlier = sites.back().find(setting.key))
      return lineFailure(number,
                         setting.key + " is set already on line " + std::to_string(earlier->line));
    // Expanded before checkValue, so the path that is checked is the one that is stored and later
    // handed to the option.
    if (namesFile(setting.key)) setting.value = withHome(setting.value);
    if (std::string refused = checkValue(setting); !refused.empty())
      return lineFailure(number, refused);
    sites.back().settings.push_back(setting);
  }
  // Checked after the loop because the two keys may come in either order; the failure names the
  // line of the password.
  for (const Site& site : sites)
    if (const SiteSetting* password = site.find("password");
        password != nullptr && site.find("password-file") != nullptr)
      return lineFailure(password->line, "[" + site.name +
                                             "] names its password twice: give password or "
                                             "password-file");
  for (const Site& site : sites)
    if (const SiteSetting* key = site.find("key"); key != nullptr && site.find("cert") == nullptr)
      return lineFailure(key->line, "key names the private key of a cert, and [" + site.name +
                                        "] sets no cert");
  return sites;
}

// The pointer refers to an element of sites and is valid only while that vector lives and does not
// grow.
const Site* findSite(const std::vector<Site>& sites, std::string_view host) {
  const std::string wanted = lowerCase(host);
  auto found = std::find_if(sites.begin(), sites.end(),
                            [&](const Site& site) { return lowerCase(site.name) == wanted; });
  return found == sites.end() ? nullptr : &*found;
}

// Turns the settings into words in file order and appends the arguments after them. Each setting
// is parsed alone and tried against the command with checkCombinations; one that does not fit is
// dropped silently, so a site can serve several commands. "active = yes" adds "--active", while
// "active = no" adds nothing.
std::vector<std::string> withSiteOptions(const Site& site, const std::string& command,
                                         const std::vector<std::string>& arguments) {
  std::vector<std::string> words;
  for (const SiteSetting& setting : site.settings) {
    if (isUrlPart(setting.key) || setting.key == "password") continue;
    const std::vector<std::string> option = optionWords(setting);
    if (option.empty()) continue;
    // A setting for some commands only (parallel) is left out of the others; a key goes with
    // its cert.
    auto alone = optionsOf(option);
    if (setting.key != "key" && (!alone || !checkCombinations(command, *alone).empty())) continue;
    words.insert(words.end(), option.begin(), option.end());
  }
  words.insert(words.end(), arguments.begin(), arguments.end());
  return words;
}

// The site's host replaces the URL's, which was just the name used to find the site. Port and user
// fill gaps only: a URL that names port 2121 keeps it whatever the site says.
FtpUrl siteTarget(const Site& site, FtpUrl url) {
  const SiteSetting* host = site.find("host");
  url.host = host != nullptr ? host->value : site.name;
  if (const SiteSetting* port = site.find("port"); port != nullptr && !url.namesPort) {
    // In a parsed site the value has already passed the port option's own check, so atoi meets no
    // stray text.
    url.port = std::atoi(port->value.c_str());
    url.namesPort = true;
  }
  if (const SiteSetting* user = site.find("user"); user != nullptr && !url.user)
    url.user = user->value;
  return url;
}

std::string configFileRefusal(const std::string& path) {
  struct stat info {};
  // A file that cannot be examined is not refused here; loadSiteConfig goes on to open it and
  // reports that error instead.
  if (::stat(path.c_str(), &info) != 0) return "";
  char mode[8];
  // The mask drops the file type and keeps at most four octal digits, which fit in the buffer with
  // their NUL.
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
  if (info.st_uid != ::getuid() && info.st_uid != 0)
    return path + " belongs to another user (uid " + std::to_string(info.st_uid) +
           "), whose sites could send your logins anywhere: not used";
  // 022 is the write bit of group and others: mode 0664 gives 020 and is refused, 0644 gives 0 and
  // passes.
  if ((info.st_mode & 022) != 0)
    return path + " can be written by others (mode " + mode +
           "), whose sites could send your logins anywhere: not used; chmod go-w " + path;
  return "";
}

std::string configFileWarning(const std::string& path, const std::vector<Site>& sites) {
  const bool namesPassword = std::any_of(sites.begin(), sites.end(), [](const Site& site) {
    return site.find("password") != nullptr;
  });
  struct stat info {};
  // 044 is the read bit of group and others, so mode 0640 warns and 0600 does not. Unlike
  // configFileRefusal, this text does not stop the file from being used.
  if (!namesPassword || ::stat(path.c_str(), &info) != 0 || (info.st_mode & 044) == 0) return "";
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
  return path + " can be read by others (mode " + mode + ") and names a password: chmod go-r " +
         path;
}

// Ties the steps together in a fixed order: look for the file, check its owner and mode, read it,
// parse it, wipe the text. A missing file is a success holding an empty optional, which differs
// from a file that exists but names no site.
Parsed<std::optional<std::vector<Site>>> loadSiteConfig(const std::string& path) {
  using Result = Parsed<std::optional<std::vector<Site>>>;
  struct stat info {};
  // Other stat errors, such as a directory that may not be searched, fall through, and the attempt
  // to read the file reports them.
  if (::stat(path.c_str(), &info) != 0 && (errno == ENOENT || errno == ENOTDIR))
    return std::optional<std::vector<Site>>();
  if (std::string refused = configFileRefusal(path); !refused.empty())
    return Result::failure(refused, kExitLocal);
  std::string whole;
  if (const int error = readWiping(path, &whole); error != 0)
    return Result::failure("cannot read " + path + ": " + std::strerror(error), kExitLocal);
  auto sites = parseSiteConfig(whole);
  // Wiped before the result is looked at, so a text that fails to parse is wiped as well.
  wipe(whole);
  // The parser's message begins with the line number, so the two join as "PATH:12: user needs a
  // value".
  if (!sites) return Result::failure(path + ":" + sites.error(), kExitUsage);
  return std::optional<std::vector<Site>>(*sites);
}

} // namespace kivoftp
