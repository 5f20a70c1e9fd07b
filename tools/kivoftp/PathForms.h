// The two forms of kivoftp's name commands: "rm URL/path" (the URL's path names the target)
// and "rm URL NAME..." (names in the URL's directory).
#pragma once

#include "Parsed.h"
#include "TransferNames.h"
#include "UrlParser.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kivoftp {

/// What a target is for the checks of its form.
enum class TargetKind { File, Directory };

/// Plans rm, rmdir or mkdir. With only the URL, its path is the one target and the command
/// runs in the login directory (a file's URL must not end in "/"); with names, the command
/// runs in the URL's directory on each name.
Parsed<TransferPlan> planNames(const FtpUrl& url, const std::vector<std::string>& names,
                               TargetKind kind);

/// Plans mv: "mv URL/FROM TO" renames the URL's path to TO (both relative to the login
/// directory, or absolute); "mv URL FROM TO" renames in the URL's directory.
Parsed<TransferPlan> planMove(const FtpUrl& url, const std::vector<std::string>& names);

/// The path a name stands for, as messages show it: "dir/name", or the name alone.
std::string shownPath(const std::string& directory, const std::string& name);

/// The prefixes of a path that mkdir -p makes in turn: "a/b/c" gives "a", "a/b", "a/b/c";
/// "/x/y" gives "/x", "/x/y". Empty components are skipped.
std::vector<std::string> pathPrefixes(const std::string& path);

/// The size a 213 reply to "SIZE" gives, read by the library's size reader once the text is
/// seen to hold nothing but "213 " and the digits of a size (no sign, no other words, at most
/// 18 digits); none otherwise, so a negative or malformed size is never trusted.
std::optional<int64_t> sizeFromReply(const std::string& reply);

/// The directory a 257 reply names ("257 \"/a \"\"b\"\"\" created" gives "/a \"b\""); empty
/// when the reply quotes none.
std::string directoryFromReply(const std::string& reply);

} // namespace kivoftp
