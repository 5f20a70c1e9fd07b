// Events a SecureTcp connection raises to its one subscriber.
#pragma once

#include <kivoftp/Certificate.h>

#include <cstdint>
#include <memory>
#include <string>

namespace kivo::transport {

/// Events of a SecureTcp connection; every handler is a no-op by default.
class SecureTcpEvents {
public:
  virtual ~SecureTcpEvents() = default;
  /// The connection's State changed (delivered at a later loop turn; read State() then).
  virtual void onState() {}
  /// A failure: number is the ErrorConstants code, description its message text.
  virtual void onError(int32_t number, const std::string& description) {
    (void)number;
    (void)description;
  }
  /// Data has arrived; raised again at the next loop turn while unread data remains and the
  /// previous handler took some (a handler that reads nothing waits for new data).
  virtual void onReceive() {}
  /// There is room to send again (non-blocking mode: after each Send that left room, and
  /// when queued bytes have gone out).
  virtual void onSend() {}
  /// The TLS server asks for a client certificate (during the handshake); setting the
  /// connection's certificate here answers it.
  virtual void onCertificate() {}
  /// The server certificate is to be judged (during every handshake, a resumed one too);
  /// valid holds the connection's own verdict (the three results and the host name check
  /// after the Security ignore bits) and what the handler leaves in it decides.
  virtual void onAuthenticate(const std::shared_ptr<Certificate>& remote, bool trustedRoot,
                              bool validDate, bool validSignature, bool& valid) {
    (void)remote;
    (void)trustedRoot;
    (void)validDate;
    (void)validSignature;
    (void)valid;
  }
};

/// Events of a Daemon listener.
class DaemonEvents {
public:
  virtual ~DaemonEvents() = default;
  /// A connection is pending; call Daemon::Accept.
  virtual void onConnectionPending() {}
};

} // namespace kivo::transport
