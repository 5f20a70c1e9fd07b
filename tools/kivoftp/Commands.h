// The commands of kivoftp, run on a logged-in session.
#pragma once

#include "FtpSession.h"

#include <ostream>
#include <string>
#include <vector>

namespace kivoftp {

/// Runs command (a name of kCommandShapes) with its arguments after the URL; results go to out,
/// confirmations too unless quiet. Returns 0 or the failing status.
kivo::Status runCommand(FtpSession& session, const std::string& command,
                        const std::vector<std::string>& arguments, bool quiet, std::ostream& out);

/// A reply text as printed: CR LF line ends become LF.
std::string printableReply(const std::string& reply);

} // namespace kivoftp
