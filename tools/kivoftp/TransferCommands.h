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

/// A progress bar is drawn on stderr: asked for, or stderr is a terminal and not --quiet.
bool showsProgressBar(const Options& options);

/// Plans get: a URL naming a directory (ending in "/") lists it; otherwise refuses a download
/// whose name from the URL would land outside the current directory (-o names the target;
/// "-o DIR/" or an existing directory saves inside it), whose local directory is missing, or
/// that would write binary data to a terminal (only "-o -" says that on purpose).
/// With --zip it needs a URL naming a .zip file and extracts it into -o DIR (default ".").
Parsed<TransferPlan> planGet(const Invocation& invocation, const FtpUrl& url);
/// Plans put: the local file first ("-" = stdin), then the URL (a URL ending in "/" takes its
/// base name); refuses a local file that cannot be read. With --zip the local name may be a
/// directory, packed into one archive.
Parsed<TransferPlan> planPut(const Invocation& invocation, const FtpUrl& url);

/// Run the planned command on a logged-in session; listings and confirmations go to out.
/// Each returns 0 or the failing status (session.failure() tells it).
kivo::Status listCommand(FtpSession& session, const Invocation& invocation, const TransferPlan& job,
                         std::ostream& out);
kivo::Status getCommand(FtpSession& session, const Invocation& invocation, const TransferPlan& job,
                        std::ostream& out);
kivo::Status putCommand(FtpSession& session, const Invocation& invocation, const TransferPlan& job,
                        std::ostream& out);

} // namespace kivoftp
