#include "multi/SourceList.h"

namespace kivo::multi {
namespace {

constexpr size_t npos = std::string_view::npos;

SourceItem splitItem(std::string_view text) {
  SourceItem item;
  const size_t separator = text.find_last_of("/\\");
  if (separator == npos) {
    item.pattern = text;
    return item;
  }
  item.pattern = text.substr(separator + 1);
  if (separator > 0)
    item.directory = std::string(text.substr(0, separator + 1));
  else if (text[0] == '/')
    item.directory = "/";
  return item;
}

} // namespace

std::vector<SourceItem> splitSourceList(std::string_view source) {
  std::vector<SourceItem> items;
  size_t at = 0;
  while (true) {
    at = source.find_first_not_of(" \t", at);
    if (at == npos) return items;
    std::string_view text;
    if (source[at] == '"') {
      const size_t close = source.find('"', at + 1);
      text = source.substr(at + 1, close == npos ? npos : close - at - 1);
      at = close == npos ? source.size() : close + 1;
      if (text.empty()) continue;
    } else {
      const size_t blank = source.find_first_of(" \t", at);
      text = source.substr(at, blank == npos ? npos : blank - at);
      at = blank == npos ? source.size() : blank + 1;
    }
    items.push_back(splitItem(text));
  }
}

} // namespace kivo::multi
