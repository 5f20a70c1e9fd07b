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

/// A download's local file, opened for writing.
struct DownloadFile {
  int fd = -1;
  bool created = false; ///< the file did not exist before: remove it when nothing arrives
};
/// Opens path for a download: appending with resume, else created or truncated. A name taken
/// from the URL (followLinks false) is never opened through a symbolic link.
Parsed<DownloadFile> openDownload(const std::string& path, bool followLinks, bool resume);

/// A copy of the file open at fd with every LF not preceded by CR written as CR LF, in an
/// unnamed temporary file (TMPDIR honoured); its descriptor, positioned at the start.
Parsed<int> crlfCopy(int fd);
/// A copy of what fd holds up to its end (standard input), likewise.
Parsed<int> plainCopy(int fd);

} // namespace kivoftp
