// Events a SecureTcp connection raises to its one subscriber.
#pragma once

#include <kivoftp/Certificate.h>

#include <cstdint>
#include <memory>
#include <string>

namespace kivo::transport {

class SecureTcpEvents {
public:
  virtual ~SecureTcpEvents() = default;
  /// The connection's State changed.
  virtual void onState() {}
  /// A failure: number is the ErrorConstants code, description its message text.
  virtual void onError(int32_t number, const std::string& description) {
    (void)number;
    (void)description;
  }
  /// Data has arrived; raised again (at the next loop turn) while unread data remains.
  virtual void onReceive() {}
  /// There is room to send again.
  virtual void onSend() {}
  /// The TLS server asks for a client certificate.
  virtual void onCertificate() {}
  /// The server certificate is to be judged; valid holds the connection's own verdict
  /// and what the handler leaves in it decides.
  virtual void onAuthenticate(const std::shared_ptr<Certificate>& remote, bool trustedRoot,
                              bool validDate, bool validSignature, bool& valid) {
    (void)remote;
    (void)trustedRoot;
    (void)validDate;
    (void)validSignature;
    (void)valid;
  }
};

class DaemonEvents {
public:
  virtual ~DaemonEvents() = default;
  /// A connection is pending; call Daemon::Accept.
  virtual void onConnectionPending() {}
};

} // namespace kivo::transport
