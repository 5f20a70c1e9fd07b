// DataConnectionUser: the operation that holds the data connection and the listener for the
// time of a transfer; the session passes their events to it.
#pragma once

#include <kivoftp/Certificate.h>

#include <cstdint>
#include <memory>
#include <string>

namespace kivo::session {

class DataConnectionUser {
public:
  virtual ~DataConnectionUser() = default;
  virtual void onDataState() = 0;
  virtual void onDataReceive() = 0;
  virtual void onDataSend() = 0;
  virtual void onDataError(int32_t number, const std::string& description) = 0;
  /// valid holds the connection's own verdict; what is left in it decides.
  virtual void onDataAuthenticate(const std::shared_ptr<Certificate>& remote, bool trustedRoot,
                                  bool validDate, bool validSignature, bool& valid) = 0;
  virtual void onConnectionPending() = 0;
  /// The session ends (Logout): the transfer lets go of everything at once, without a report.
  virtual void abandon() = 0;
};

} // namespace kivo::session
