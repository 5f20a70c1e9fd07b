// Handing a finished listing's bytes to the session's collection.
#pragma once

#include "session/Session.h"

#include <string>

namespace kivo::transfer {

/// Fills the session's Listing from the bytes of a listing: as MLSD lines when machine, else
/// as LIST or NLST text; in the session's code page for names (UTF-8 after the server said
/// UTF8).
void deliverListing(session::Session& session, bool machine, std::string bytes);

} // namespace kivo::transfer
