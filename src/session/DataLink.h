// DataLink: the data connection and the listener as a transfer holds them. The transfer makes
// one when it is made and reaches both through it: it opens, moves bytes on and closes them;
// the session keeps them between transfers and passes their events to the transfer in flight.
#pragma once

#include "transport/Daemon.h"
#include "transport/SecureTcp.h"

namespace kivo::session {

class Session;

class DataLink {
public:
  /// The session's data connection and listener.
  explicit DataLink(Session& session);

  transport::SecureTcp& connection() const { return *connection_; }
  transport::Daemon& listener() const { return *listener_; }

private:
  transport::SecureTcp* connection_;
  transport::Daemon* listener_;
};

} // namespace kivo::session
