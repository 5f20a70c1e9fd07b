// The local names TAB completes in the shell.
#include "LocalCompletion.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>

namespace kivoftp {

// Completes a local path by splitting it at the last slash, reading that directory and keeping the
// matching names. An unreadable directory gives no completions.
std::vector<std::string> localCompletions(const std::string& prefix, bool directoriesOnly) {
  const size_t slash = prefix.rfind('/');
  // The slash stays in the directory part, so "src/ma" searches "src/" for "ma" and joining needs
  // no separator.
  const std::string directory = slash == std::string::npos ? "" : prefix.substr(0, slash + 1);
  const std::string start = slash == std::string::npos ? prefix : prefix.substr(slash + 1);
  std::vector<std::string> found;
  DIR* listing = ::opendir(directory.empty() ? "." : directory.c_str());
  if (listing == nullptr) return found;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (name.front() == '.' && (start.empty() || start.front() != '.')) continue;
    if (name.compare(0, start.size(), start) != 0) continue;
    const std::string path = directory + name;
    struct stat info {};
    // stat follows links, so a link to a directory also counts as one; a dangling link counts as a
    // plain name.
    const bool isDirectory = ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    if (directoriesOnly && !isDirectory) continue;
    found.push_back(isDirectory ? path + "/" : path);
  }
  ::closedir(listing);
  std::sort(found.begin(), found.end());
  return found;
}

} // namespace kivoftp
