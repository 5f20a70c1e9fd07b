// kivoftp sync: a remote tree and a local one made equal through the library's Sync.
#pragma once

#include "FtpSession.h"
#include "Options.h"
#include "Parsed.h"
#include "TransferNames.h"
#include "UrlParser.h"

#include <ostream>
#include <string>
#include <vector>

namespace kivoftp {

/// Which argument of "sync SRC DST" is the URL: the one that begins with ftp:// or ftps://
/// (letter case ignored); arguments.size() when not exactly one does.
size_t syncUrlArgument(const std::vector<std::string>& arguments);

/// Plans sync: the URL's path is the remote root (not entered at login, since an upload may
/// have to make it), the other argument the local one; a download makes a missing local root,
/// an upload needs it. names holds "download" or "upload".
Parsed<TransferPlan> planSync(const Invocation& invocation, const FtpUrl& url);

/// Plans, then (unless --dry-run) runs the plan; one line or JSON object per action and a
/// summary. 0, or the failure (exit 10 when some actions failed).
kivo::Status syncCommand(FtpSession& session, const Invocation& invocation, const TransferPlan& job,
                         std::ostream& out);

} // namespace kivoftp
