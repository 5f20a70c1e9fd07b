// kivoftp's mget and mput: many files, or a whole tree, in one call of the library.
#pragma once

#include "FtpSession.h"
#include "Options.h"

#include <ostream>
#include <string>

namespace kivoftp {

/// True for mget and mput.
bool isMultiFileCommand(const std::string& command);

/// Runs mget or mput on a session logged in to the URL's directory: one line per file on out,
/// then a summary. Fails when a file failed (the summary tells how many).
kivo::Status runMultiFile(FtpSession& session, const Invocation& invocation, std::ostream& out);

} // namespace kivoftp
