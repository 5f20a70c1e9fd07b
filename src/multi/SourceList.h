// The Source argument of MGet and MPut: blank-separated items, each a directory and a pattern.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivo::multi {

/// One item of a Source text.
struct SourceItem {
  /// Up to and including the item's last "/" or "\" ("/" alone for a leading "/"); none when
  /// the item has no separator or starts with its only "\".
  std::optional<std::string> directory;
  /// The text after the last separator (may be empty).
  std::string pattern;
};

/// Splits Source at blanks (spaces and tabs); a double quote groups the text up to the next one
/// (or the end) into one item. An empty quoted item is ignored.
std::vector<SourceItem> splitSourceList(std::string_view source);

} // namespace kivo::multi
