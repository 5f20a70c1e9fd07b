#include "session/Session.h"

namespace kivo::session {

void Session::putTimeOut(int32_t value) {
  options.timeOut = value;
  controlConnection.setTimeout(value);
  dataConnection.setTimeout(value);
  listener.setTimeout(value < 15000 ? value : 15000);
}

// Selects which connections are secured: bit 1 the data connection, bit 2 (or 33) the control
// connection from the start; a secured connection uses the stored Protocol, or secureAuto.
Status Session::putAuthentication(int32_t value) {
  if (controlConnection.State() != tcpClosed) return reportError(mrBlocked);
  options.authentication = value;
  dataConnection.setProtocol(secureNone);
  controlConnection.setProtocol(secureNone);
  const int32_t protocol = options.protocol == secureNone ? secureAuto : options.protocol;
  if (value & atSecureData) dataConnection.setProtocol(protocol);
  if ((value & atImplicitControl) || value == atImplicitLogin)
    controlConnection.setProtocol(protocol);
  return 0;
}

void Session::putProtocol(int32_t value) {
  if (options.authentication != atImplicitNormal && options.authentication != atImplicitLogin)
    return;
  controlConnection.setProtocol(value);
  dataConnection.setProtocol(value);
  options.protocol = value;
}

} // namespace kivo::session
