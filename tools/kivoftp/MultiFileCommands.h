// kivoftp's mget and mput: many files, or a whole tree, in one call of the library.
#pragma once

#include "FtpSession.h"
#include "Options.h"
#include "TransferNames.h"

#include <ostream>
#include <string>

namespace kivoftp {

/// Runs mget or mput on a session logged in to the URL's directory: one line per file on out,
/// then a summary. Fails when a file failed (the summary tells how many).
kivo::Status multiFileCommand(FtpSession& session, const Invocation& invocation,
                              const TransferPlan& job, std::ostream& out);

} // namespace kivoftp
