// The local side of kivoftp's transfers: the checks made before connecting, the files a
// download writes and the copy an ASCII upload sends.
#pragma once

#include "Parsed.h"

#include <cstdint>
#include <string>

namespace kivoftp {

/// "" when a file can be created at path (its directory exists), else why not, as
/// "cannot write PATH: REASON".
std::string checkCanCreate(const std::string& path);
/// "" when path is a readable regular file (or "-", stdin), else "cannot read PATH: REASON".
std::string checkCanRead(const std::string& path);
/// True when path names an existing directory.
bool isDirectory(const std::string& path);
/// True when path names a terminal (a character device that is a tty, such as /dev/tty).
bool namesTerminal(const std::string& path);
/// The size of the file at path; -1 when there is none.
int64_t fileSize(const std::string& path);

/// Where a download to a path goes.
struct DownloadPlace {
  /// The file the download becomes: the path, or where the symbolic links of a path named with
  /// -o lead.
  std::string target;
  /// target and ".part": what the download writes until it has succeeded, then renamed over
  /// the target; "" for a target that is no regular file (a device, a pipe), written directly.
  std::string part;
};
/// Plans a download to path. A name taken from the URL (followLinks false) with a symbolic link
/// in its place is refused.
Parsed<DownloadPlace> planDownloadPlace(const std::string& path, bool followLinks);

/// Opens what a download writes: created (emptied), or with append an existing file extended
/// at its end. Never through a symbolic link unless followLinks (a file named with -o).
Parsed<int> openDownloadFile(const std::string& path, bool append, bool followLinks);

/// The finished part (open at fd) takes the target's name, with the permissions of the file it
/// replaces; "" or why not.
std::string placeDownload(const DownloadPlace& place, int fd);

/// The size of the regular file at path (not through a symbolic link); -1 when there is none.
int64_t regularFileSize(const std::string& path);

/// A copy of the file open at fd with every LF not preceded by CR written as CR LF, in an
/// unnamed temporary file (TMPDIR honoured); its descriptor, positioned at the start.
Parsed<int> crlfCopy(int fd);
/// A copy of what fd holds up to its end (standard input), likewise.
Parsed<int> plainCopy(int fd);

} // namespace kivoftp
