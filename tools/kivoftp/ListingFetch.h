// How kivoftp fetches a listing: by MLSD where the server offers it, else by LIST.
#pragma once

#include "FtpSession.h"

#include <string>

namespace kivoftp {

/// Fetches the listing of path into the session's Listing. A server whose FEAT offered MLSD is
/// asked with MLSD (exact sizes, types and UTC times), and with LIST when it refuses MLSD (a
/// path that names a file); raw asks with LIST always, so that the text is the server's own
/// listing. A failure names subject.
kivo::Status fetchListing(FtpSession& session, const std::string& path, const std::string& subject,
                          bool raw);

} // namespace kivoftp
