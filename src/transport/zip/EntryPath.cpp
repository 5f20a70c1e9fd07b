// Entry names split into folders below the extraction directory.
#include "transport/zip/EntryPath.h"

namespace kivo::transport {
namespace {

bool isSeparator(char c) {
  return c == '/' || c == '\\';
}

} // namespace

std::optional<EntryPath> safeEntryPath(std::string_view name) {
  if (name.empty() || isSeparator(name.front()) || name.find('\0') != std::string_view::npos)
    return std::nullopt;
  std::vector<std::string> components;
  std::string_view last;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = start;
    while (end < name.size() && !isSeparator(name[end]))
      ++end;
    const std::string_view component = name.substr(start, end - start);
    if (component == "..") return std::nullopt;
    if (!component.empty() && component != ".") components.emplace_back(component);
    last = component;
    start = end + 1;
  }
  if (components.empty()) return std::nullopt;
  EntryPath path;
  if (!last.empty() && last != ".") {
    path.leaf = std::move(components.back());
    components.pop_back();
  }
  path.folders = std::move(components);
  return path;
}

} // namespace kivo::transport
