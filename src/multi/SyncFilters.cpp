#include "multi/SyncFilters.h"

#include <string>

namespace kivo::multi {

bool globMatches(std::string_view pattern, std::string_view text) {
  if (pattern.empty()) return text.empty();
  if (pattern.substr(0, 2) == "**") {
    std::string_view rest = pattern.substr(2);
    // "**/" also matches no directory at all, as in "**/x" against "x".
    if (!rest.empty() && rest.front() == '/' && globMatches(rest.substr(1), text)) return true;
    for (size_t skip = 0; skip <= text.size(); ++skip)
      if (globMatches(rest, text.substr(skip))) return true;
    return false;
  }
  if (pattern.front() == '*') {
    for (size_t skip = 0; skip <= text.size(); ++skip) {
      if (globMatches(pattern.substr(1), text.substr(skip))) return true;
      if (skip < text.size() && text[skip] == '/') break;
    }
    return false;
  }
  if (text.empty()) return false;
  if (pattern.front() == '?')
    return text.front() != '/' && globMatches(pattern.substr(1), text.substr(1));
  return pattern.front() == text.front() && globMatches(pattern.substr(1), text.substr(1));
}

namespace {

// The pattern, anchored at the root or not, matches path or a part of it after a "/".
bool matchesSomewhere(std::string_view pattern, std::string_view path) {
  if (pattern.front() == '/') return globMatches(pattern.substr(1), path);
  for (size_t start = 0; start <= path.size();) {
    if (globMatches(pattern, path.substr(start))) return true;
    const size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return false;
}

bool endsWith(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

} // namespace

bool filterMatches(const SyncFilter& filter, std::string_view path, bool directory) {
  std::string_view pattern = filter.pattern;
  if (pattern.empty() || pattern == "/") return false;
  if (pattern.back() == '/') {
    pattern.remove_suffix(1);
    return directory && matchesSomewhere(pattern, path);
  }
  // A directory meets only the rules meant for it: "DIR/" and "DIR/**" (so "*.txt" or "*"
  // decide about files and never keep a walk out of a directory).
  if (directory)
    return endsWith(pattern, "/**") && matchesSomewhere(pattern, std::string(path) + "/");
  return matchesSomewhere(pattern, path);
}

bool isIncluded(const std::vector<SyncFilter>& filters, std::string_view path, bool directory) {
  for (const SyncFilter& filter : filters)
    if (filterMatches(filter, path, directory)) return filter.include;
  return true;
}

} // namespace kivo::multi
