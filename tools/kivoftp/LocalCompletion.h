// The local names TAB completes in the shell (put, mput, lcd, get's local name, !command).
#pragma once

#include <string>
#include <vector>

namespace kivoftp {

/// The local paths that begin with prefix, sorted: the names of prefix's directory part
/// ("" = the current directory) that begin with its last part, each with that directory part
/// in front and "/" after a directory. Names starting with "." only when the last part does;
/// with directoriesOnly, directories alone.
std::vector<std::string> localCompletions(const std::string& prefix, bool directoriesOnly);

} // namespace kivoftp
