// The commands of kivoftp that move data: ls, get and put.
#pragma once

#include "FtpSession.h"
#include "Options.h"
#include "Parsed.h"
#include "TransferNames.h"
#include "UrlParser.h"

#include <ostream>
#include <string>

namespace kivoftp {

/// True for ls, get and put.
bool isTransferCommand(const std::string& command);

/// Plans ls, get or put from the command's arguments and its URL; refuses a download whose
/// name from the URL would land outside the current directory. With --zip, get needs a URL
/// naming a .zip file and extracts it into -o DIR (default "."), and put takes a file or a
/// directory.
Parsed<TransferPlan> planTransfer(const Invocation& invocation, const FtpUrl& url);

/// Runs the planned command on a logged-in session; listings and confirmations go to out.
/// --zip transfers go through the library's zip mode (Type ftpZip).
/// Returns 0 or the failing status (its text in session.failureText()).
kivo::Status runTransfer(FtpSession& session, const Invocation& invocation, const TransferPlan& job,
                         std::ostream& out);

} // namespace kivoftp
