// Line cutting for a whole listing; a single forward pass over the text.
#include "listing/ListingLines.h"

namespace kivo::listing {
namespace {

bool isBlankOrLineEnd(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string_view withoutTrailingCr(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

} // namespace

bool nextListingLine(std::string_view text, size_t* position, std::string_view* line) {
  size_t start = *position;
  while (start < text.size() && isBlankOrLineEnd(text[start]))
    ++start;
  if (start == text.size()) {
    *position = text.size();
    return false;
  }
  const size_t lf = text.find('\n', start);
  if (lf == std::string_view::npos) {
    *position = text.size();
    return false;
  }
  *line = text.substr(start, lf - start);
  *position = lf + 1;
  return true;
}

ListingLineKind classifyListingLine(std::string_view line) {
  if (line.starts_with("total")) return ListingLineKind::Total;
  const std::string_view content = withoutTrailingCr(line);
  if (!content.empty() && content.back() == ':') return ListingLineKind::Heading;
  return ListingLineKind::Entry;
}

std::string_view headingDirectory(std::string_view line) {
  std::string_view content = withoutTrailingCr(line);
  if (!content.empty() && content.back() == ':') content.remove_suffix(1);
  return content;
}

} // namespace kivo::listing
