// SyncFilters: the include and exclude rules of a sync, matched against paths relative to its
// roots.
#pragma once

#include <kivoftp/Sync.h>

#include <string_view>
#include <vector>

namespace kivo::multi {

/// "*" matches any run of characters but "/", "?" one character but "/", "**" any run
/// (including "/" and none); other characters match themselves.
bool globMatches(std::string_view pattern, std::string_view text);

/// The rule matches path (relative, no leading "/"; directory: a directory's path). A pattern
/// with a leading "/" matches the whole path only; another also any part of it that begins
/// after a "/". A pattern ending in "/" matches directories only; of the others only those
/// ending in "/**" meet directories (as the path with a "/" added).
bool filterMatches(const SyncFilter& filter, std::string_view path, bool directory);

/// The first rule that matches decides; a path that none matches is included.
bool isIncluded(const std::vector<SyncFilter>& filters, std::string_view path, bool directory);

} // namespace kivo::multi
