// Where kivoftp's login comes from: options, the URL, a password file, ~/.netrc or a prompt.
#include "Credentials.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

namespace kivoftp {

Credentials chooseCredentials(const FtpUrl& url, const CredentialSources& sources) {
  Credentials chosen;
  const NetrcEntry* netrc = sources.netrc ? &*sources.netrc : nullptr;
  if (sources.optionUser && !sources.optionUser->empty()) {
    chosen.user = *sources.optionUser;
  } else if (url.user && !url.user->empty()) {
    chosen.user = *url.user;
  } else if (netrc != nullptr && !netrc->login.empty()) {
    chosen.user = netrc->login;
  } else {
    chosen.user = kAnonymousUser;
  }
  bool netrcFits = netrc != nullptr && (netrc->login.empty() || netrc->login == chosen.user);
  if (netrcFits) chosen.account = netrc->account;
  if (url.password) {
    chosen.password = *url.password;
  } else if (sources.filePassword) {
    chosen.password = *sources.filePassword;
  } else if (sources.sitePassword) {
    chosen.password = *sources.sitePassword;
  } else if (netrcFits && !netrc->password.empty()) {
    chosen.password = netrc->password;
  } else if (chosen.user == kAnonymousUser) {
    chosen.password = kAnonymousPassword;
  } else {
    chosen.needsPrompt = true;
  }
  return chosen;
}

Parsed<std::string> readWholeFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file)
    return Parsed<std::string>::failure("cannot read " + path + ": " + std::strerror(errno));
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

Parsed<std::string> readPasswordFile(const std::string& path) {
  if (path == "-") {
    std::string line;
    if (!std::getline(std::cin, line) && line.empty())
      return Parsed<std::string>::failure("cannot read the password from standard input");
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
  }
  auto text = readWholeFile(path);
  if (!text) return text;
  std::string line = text->substr(0, text->find('\n'));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

std::string netrcPermissionWarning(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || (info.st_mode & 077) == 0) return "";
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
  return path + " can be read by others (mode " + mode + "): its passwords are not secret; " +
         "chmod 600 " + path;
}

std::string netrcPath() {
  if (const char* explicitPath = std::getenv("NETRC"); explicitPath != nullptr && *explicitPath)
    return explicitPath;
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr ? home : "") + "/.netrc";
}

} // namespace kivoftp
