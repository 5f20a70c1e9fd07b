// pure-ftpd and proftpd (with mod_tls) on 127.0.0.1 for the interop tests. Debian's packages
// conflict with vsftpd, so scripts/setup.sh unpacks them into a private root ($KIVO_PEERS,
// default /opt/kivoftp-peers) and each fixture runs its server from there, in the foreground,
// with a configuration, a user, a certificate and a passive port range of its own.
#pragma once

#include "support/ChildProcess.h"
#include "support/ServerFixtures.h"

#include <string>

namespace kivo::test {

/// Where the peer servers are unpacked.
std::string peerRoot();

/// What both peer servers share: a scratch directory with the user's home and the server's
/// certificate, the server process and its port.
class PeerServer {
public:
  PeerServer() = default;
  PeerServer(const PeerServer&) = delete;
  PeerServer& operator=(const PeerServer&) = delete;
  ~PeerServer() { process_.stop(); }

  const std::string& error() const { return error_; }
  FtpEndpoint endpoint() const;
  /// The local directory the user's "/" is.
  std::string root() const { return scratch_ / "home"; }
  /// The PEM file of the server's certificate (its own trust anchor).
  std::string certificateFile() const { return scratch_ / "cert.pem"; }

protected:
  TemporaryDirectory scratch_;
  ChildProcess process_;
  int port_ = 0;
  std::string error_;
};

/// pure-ftpd with one virtual user (chrooted to its home, uploads allowed).
class PureFtpdServer : public PeerServer {
public:
  struct Options {
    /// -Y: 0 no TLS, 1 explicit TLS offered, 2 required on the control connection, 3 required
    /// on control and data connections.
    int tls = 1;
  };

  /// Empty when the server can run here, else why not.
  static std::string missing();
  bool start(const Options& options);
  bool start() { return start(Options{}); }
};

/// proftpd with one user from its own password file (DefaultRoot ~, uploads allowed).
class ProftpdServer : public PeerServer {
public:
  struct Options {
    bool tls = true;                  ///< load mod_tls: explicit AUTH TLS offered
    bool tlsRequired = false;         ///< TLSRequired on
    bool implicitTls = false;         ///< TLS from the first byte (UseImplicitSSL)
    bool sessionReuseRequired = true; ///< mod_tls's default; false: NoSessionReuseRequired
    bool digest = false; ///< load mod_digest (HASH, XCRC, XMD5, ...) without its digest cache
    /// Seconds of client silence after which the server says 421 and closes (0: its default).
    int idleTimeoutSeconds = 0;
  };

  static std::string missing();
  bool start(const Options& options);
  bool start() { return start(Options{}); }
};

} // namespace kivo::test
