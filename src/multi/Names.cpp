#include "multi/Names.h"

#include <algorithm>

namespace kivo::multi {
namespace {

constexpr size_t npos = std::string_view::npos;

bool isSeparator(char c) {
  return c == '/' || c == '\\';
}

bool hasParentComponent(std::string_view path) {
  const std::vector<std::string_view> components = pathComponents(path);
  return std::find(components.begin(), components.end(), "..") != components.end();
}

} // namespace

std::string safeFileName(std::string_view name) {
  std::string safe(name);
  for (char& c : safe)
    if (std::string_view("<>:\"/\\|?*").find(c) != npos) c = '_';
  return safe;
}

std::vector<std::string_view> pathComponents(std::string_view path) {
  std::vector<std::string_view> components;
  size_t at = 0;
  while (at < path.size()) {
    if (isSeparator(path[at])) {
      ++at;
      continue;
    }
    size_t end = at;
    while (end < path.size() && !isSeparator(path[end]))
      ++end;
    components.push_back(path.substr(at, end - at));
    at = end;
  }
  return components;
}

std::string_view withoutBase(std::string_view directory, std::string_view base) {
  // A heading naming the listed directory itself, without base's closing separator.
  if (!base.empty() && isSeparator(base.back()) && directory == base.substr(0, base.size() - 1))
    return {};
  if (base.size() > directory.size() || directory.substr(0, base.size()) != base) return directory;
  directory.remove_prefix(base.size());
  if (!directory.empty() && isSeparator(directory.front())) directory.remove_prefix(1);
  return directory;
}

bool hasControlCharacter(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
}

bool isEscapingDirectory(std::string_view directory) {
  return (!directory.empty() && isSeparator(directory.front())) || hasParentComponent(directory) ||
         hasControlCharacter(directory);
}

bool isHostileName(std::string_view name) {
  return name.empty() || name == "." || name == ".." || isEscapingDirectory(name);
}

std::string_view leafName(std::string_view name) {
  const size_t slash = name.rfind('/');
  return slash == npos ? name : name.substr(slash + 1);
}

bool matchesPattern(std::string_view pattern, std::string_view name) {
  // Greedy walk with one backtracking point: the last "*" seen and where it started matching.
  size_t p = 0, n = 0, star = npos, resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = n;
    } else if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
      ++p;
      ++n;
    } else if (star != npos) {
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*')
    ++p;
  return p == pattern.size();
}

bool matchesLocalPattern(std::string_view pattern, std::string_view name) {
  return pattern == "*.*" || matchesPattern(pattern, name);
}

bool hasWildcard(std::string_view pattern) {
  return pattern.find_first_of("*?") != npos;
}

} // namespace kivo::multi
