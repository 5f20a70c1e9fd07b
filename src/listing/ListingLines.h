// Cutting a listing text (code-page bytes) into lines, and what each line stands for.
#pragma once

#include <cstddef>
#include <string_view>

namespace kivo::listing {

/// From *position skips spaces, tabs, CRs and LFs, then yields the line up to the next LF
/// (a CR before the LF stays in it) and moves *position past that LF. False when no LF
/// follows: text after the last LF is never a line.
bool nextListingLine(std::string_view text, size_t* position, std::string_view* line);

enum class ListingLineKind {
  /// A line beginning with "total": skipped.
  Total,
  /// A line ending in ":" (before an optional CR): names the directory of the lines below.
  Heading,
  /// Any other line: one entry.
  Entry,
};

ListingLineKind classifyListingLine(std::string_view line);

/// The directory a heading line names: the line without its CR and final ":".
std::string_view headingDirectory(std::string_view line);

} // namespace kivo::listing
