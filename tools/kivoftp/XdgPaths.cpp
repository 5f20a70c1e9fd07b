// Where kivoftp keeps its files: the XDG base directories.
#include "XdgPaths.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace kivoftp {
namespace {

// The base directory the variable names; a relative one is invalid and ignored, as the XDG
// rules ask, and the default under the home directory counts instead.
std::string baseDirectory(const char* variable, const char* underHome) {
  if (const char* set = std::getenv(variable); set != nullptr && set[0] == '/') return set;
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr ? home : "") + "/" + underHome;
}

} // namespace

std::string configFilePath(const std::string& name) {
  return baseDirectory("XDG_CONFIG_HOME", ".config") + "/kivoftp/" + name;
}

std::string stateFilePath(const std::string& name) {
  return baseDirectory("XDG_STATE_HOME", ".local/state") + "/kivoftp/" + name;
}

std::string makeParentDirectories(const std::string& path) {
  for (size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    const std::string directory = path.substr(0, slash);
    if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST)
      return "cannot make " + directory + ": " + std::strerror(errno);
  }
  return "";
}

} // namespace kivoftp
