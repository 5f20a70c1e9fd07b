// Names and paths met by the multi-file operations: the local file name of a remote one, the
// relative directories of listing headings, and the checks that keep hostile names out.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kivo::multi {

/// name with each of < > : " / \ | ? * replaced by "_".
std::string safeFileName(std::string_view name);

/// The components of a path split at runs of "/" and "\" (empty components left out).
std::vector<std::string_view> pathComponents(std::string_view path);

/// The base rule: when directory begins with base, the base and one "/" or "\" after it are
/// removed, so a heading that repeats the listed directory becomes relative to it; a heading
/// that is base without its closing separator becomes empty.
std::string_view withoutBase(std::string_view directory, std::string_view base);

/// True when text holds a NUL or another control character (below 0x20, or 0x7F).
bool hasControlCharacter(std::string_view text);

/// A directory taken from a listing that could lead a write elsewhere than below the target: it
/// is absolute, has a ".." component or holds a control character.
bool isEscapingDirectory(std::string_view directory);

/// A file or directory name from a listing that must not be used: empty, "." or "..", absolute,
/// with a ".." component, or holding a control character.
bool isHostileName(std::string_view name);

/// The part of name after its last "/" (all of it without one).
std::string_view leafName(std::string_view name);

/// "*" matches any run of characters (none too), "?" any one character, others themselves
/// (letter case counts).
bool matchesPattern(std::string_view pattern, std::string_view name);

/// The local search's rule: as matchesPattern, except that "*.*" matches every name.
bool matchesLocalPattern(std::string_view pattern, std::string_view name);

/// True when the pattern holds "*" or "?".
bool hasWildcard(std::string_view pattern);

} // namespace kivo::multi
