// The commands of kivoftp that work on names: pwd, mkdir, rmdir, rm, mv and quote. Each takes
// the invocation (its arguments, the URL first) and runs on a logged-in session.
#pragma once

#include "FtpSession.h"
#include "Options.h"
#include "TransferNames.h"

#include <ostream>
#include <string>

namespace kivoftp {

kivo::Status pwdCommand(FtpSession& session, const Invocation& invocation, const TransferPlan& job,
                        std::ostream& out);
kivo::Status mkdirCommand(FtpSession& session, const Invocation& invocation,
                          const TransferPlan& job, std::ostream& out);
kivo::Status rmdirCommand(FtpSession& session, const Invocation& invocation,
                          const TransferPlan& job, std::ostream& out);
kivo::Status rmCommand(FtpSession& session, const Invocation& invocation, const TransferPlan& job,
                       std::ostream& out);
kivo::Status mvCommand(FtpSession& session, const Invocation& invocation, const TransferPlan& job,
                       std::ostream& out);
kivo::Status quoteCommand(FtpSession& session, const Invocation& invocation,
                          const TransferPlan& job, std::ostream& out);

/// Sends one raw command line and prints its reply. A refusal names only the verb (the
/// argument may be a password) and, where the server says why in a way a user can mend,
/// adds what to do (SIZE refused in ASCII type: TYPE I first).
/// Changes to directory; one that is missing is made first, with its missing parents (each
/// said as mkdir -p says it unless quiet).
kivo::Status enterMakingDirectory(FtpSession& session, const Invocation& invocation,
                                  const std::string& directory, std::ostream& out);
kivo::Status rawCommand(FtpSession& session, const std::string& line, std::ostream& out);

/// A reply text as printed on stdout: CR LF line ends become LF; on a terminal control
/// characters are escaped.
std::string printableReply(const std::string& reply);

} // namespace kivoftp
