// The shell's commands that work on this side: lcd, lpwd and !command.
#pragma once

#include "FtpSession.h"

#include <ostream>
#include <string>
#include <vector>

namespace kivoftp {

/// lcd [DIR]: changes the local directory (no DIR: the home directory; "~" and "~/..." stand
/// for it) and says where it is now unless quiet.
kivo::Status changeLocalDirectory(FtpSession& session, const std::vector<std::string>& words,
                                  bool quiet, std::ostream& out);
/// lpwd: prints the local directory.
kivo::Status printLocalDirectory(FtpSession& session, std::ostream& out);
/// !COMMAND: runs COMMAND with /bin/sh (none: an interactive $SHELL); a command that does not
/// exit with 0 fails the line with its exit status (128 + the signal that ended it).
kivo::Status runLocalCommand(FtpSession& session, const std::string& command);

} // namespace kivoftp
