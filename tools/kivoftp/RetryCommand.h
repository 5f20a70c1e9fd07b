// get and put with retries: a transient failure (--retry N times, 3 by default) is tried again
// after a wait on the loop, the session logged in again when its connection was lost, and the
// transfer continued where it stopped (a download its NAME.part after the overlap check, an
// upload what the server holds).
#pragma once

#include "FtpSession.h"
#include "Options.h"
#include "TransferNames.h"

#include <ostream>
#include <string>

namespace kivoftp {

/// getCommand and putCommand with their retries.
kivo::Status getWithRetries(FtpSession& session, const Invocation& invocation,
                            const TransferPlan& job, std::ostream& out);
kivo::Status putWithRetries(FtpSession& session, const Invocation& invocation,
                            const TransferPlan& job, std::ostream& out);

/// The retries a command may make: --retry, else the default, none for what cannot be tried
/// again (standard input or output, --append, --unique, --zip, --ascii).
int32_t retriesFor(const Invocation& invocation, const TransferPlan& job);

} // namespace kivoftp
