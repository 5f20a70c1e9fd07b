// Real FTP, SOCKS and FTP-proxy servers on 127.0.0.1 for the interop tests, the demo-like CLI
// tests and the benchmarks. Each server runs on a free port with its own scratch directory and
// is stopped by its destructor.
#pragma once

#include "support/ChildProcess.h"

#include <string>

namespace kivo::test {

/// Where an FTP server listens and how to log in to it.
struct FtpEndpoint {
  std::string host = "127.0.0.1";
  int port = 0;
  std::string user;
  std::string password;
  /// A remote directory the user may create, rename and delete in.
  std::string writableDirectory = "/";
};

/// Writes a self-signed certificate for 127.0.0.1 (its IP address as the subject's alternative
/// name) and its private key (RSA 2048 or EC P-256) with openssl; the key file gets mode 0600.
bool makeLocalCertificate(const std::string& certFile, const std::string& keyFile, bool rsa,
                          std::string& error);

/// pyftpdlib (through /usr/bin/python3) serving a scratch directory to one user with full write
/// permission; optionally explicit TLS with a self-made certificate.
class PyFtpdServer {
public:
  struct Options {
    bool tls = false;               ///< offer AUTH TLS with a self-signed certificate for 127.0.0.1
    bool tlsRequired = false;       ///< refuse logins and transfers in the clear (with tls)
    bool anonymous = false;         ///< also admit anonymous, read-only
    std::string host = "127.0.0.1"; ///< the loopback address to listen on
    /// Passive data connections on these ports only (0: any), named as masquerade when set.
    int firstPassivePort = 0;
    int lastPassivePort = 0;
    std::string masquerade = {};
    /// Seconds of client silence after which the server says 421 and closes (0: its default).
    int idleTimeoutSeconds = 0;
    /// The user's password ("": the fixture's own).
    std::string password = {};
  };

  /// Empty when the server can run here, else why not (a missing program).
  static std::string missing();
  /// Starts the server; false with the reason in error() when it did not come up.
  bool start(const Options& options);
  bool start() { return start(Options{}); }
  void stop() { process_.stop(); }
  /// Why start() failed, with the server's log.
  const std::string& error() const { return error_; }

  FtpEndpoint endpoint() const;
  int port() const { return port_; }
  /// The local directory the server serves as "/".
  std::string root() const { return scratch_ / "root"; }
  /// The PEM file holding the server's certificate (with tls).
  std::string certificateFile() const { return scratch_ / "server.pem"; }

private:
  TemporaryDirectory scratch_;
  ChildProcess process_;
  int port_ = 0;
  std::string host_ = "127.0.0.1";
  std::string password_;
  std::string error_;
};

/// vsftpd, standalone with a private configuration, as root: one virtual user (PAM userdb in a
/// service file of its own) whose root is a root-owned 0755 directory holding the 0777
/// directory "upload".
class VsftpdServer {
public:
  struct Options {
    bool tls = false;         ///< offer TLS (explicit "AUTH TLS") with a self-signed certificate
    bool implicitTls = false; ///< TLS from the first byte (with tls)
    bool tlsRequired = false; ///< refuse logins and data in the clear (with tls)
    /// Refuse TLS clients without the client certificate clientCertificateFile() (with tls).
    bool requireClientCertificate = false;
    /// Listen on ::1 instead of 127.0.0.1 (listen_ipv6=YES): data connections by EPSV and EPRT.
    bool ipv6 = false;
    /// The IPv4 loopback address to listen on; passive replies name 127.0.0.1 whatever it is.
    std::string host = "127.0.0.1";
    /// Passive data connections on these ports only (0: any).
    int firstPassivePort = 0;
    int lastPassivePort = 0;
    /// The control port (0: a free one, tried anew when another program takes it first).
    int port = 0;
    /// Seconds of client silence after which the server says 421 and closes (0: its default).
    int idleTimeoutSeconds = 0;
  };

  /// Empty when the server can run here, else why not.
  static std::string missing();
  bool start(const Options& options);
  bool start() { return start(Options{}); }
  void stop();
  const std::string& error() const { return error_; }
  ~VsftpdServer();

  FtpEndpoint endpoint() const;
  int port() const { return port_; }
  /// The local directory the server serves as "/".
  std::string root() const { return scratch_ / "root"; }
  /// The PEM file holding the server's certificate and key (with tls).
  std::string certificateFile() const { return scratch_ / "server.pem"; }
  /// The client certificate and key the server accepts (with requireClientCertificate).
  std::string clientCertificateFile() const { return scratch_ / "client-cert.pem"; }
  std::string clientKeyFile() const { return scratch_ / "client-key.pem"; }

private:
  TemporaryDirectory scratch_;
  ChildProcess process_;
  std::string pamService_;
  int port_ = 0;
  std::string host_ = "127.0.0.1";
  std::string error_;
};

/// microsocks: a SOCKS5 proxy asking for a user name and password.
class MicrosocksServer {
public:
  static std::string missing();
  bool start(const std::string& user, const std::string& password);
  const std::string& error() const { return error_; }
  int port() const { return port_; }

private:
  TemporaryDirectory scratch_;
  ChildProcess process_;
  int port_ = 0;
  std::string error_;
};

/// Debian's ftp-proxy, standalone, accepting "USER user@host:port" and relaying the session to
/// 127.0.0.1:destinationPort.
class FtpProxyServer {
public:
  static std::string missing();
  bool start(int destinationPort);
  const std::string& error() const { return error_; }
  int port() const { return port_; }

private:
  TemporaryDirectory scratch_;
  ChildProcess process_;
  int port_ = 0;
  std::string error_;
};

/// The real servers the interop tests run against (ProftpdDigest: proftpd with mod_digest).
enum class ServerKind { Pyftpd, Vsftpd, ProftpdDigest };

inline std::string serverName(ServerKind kind) {
  switch (kind) {
  case ServerKind::Pyftpd:
    return "Pyftpd";
  case ServerKind::Vsftpd:
    return "Vsftpd";
  case ServerKind::ProftpdDigest:
    return "ProftpdDigest";
  }
  return "?";
}

} // namespace kivo::test

/// Skips the test when the server's program is missing, fails it when the server does not start.
#define KIVO_START_SERVER_OR_SKIP(server, ...)                                                     \
  do {                                                                                             \
    if (std::string why = (server).missing(); !why.empty()) GTEST_SKIP() << why;                   \
    ASSERT_TRUE((server).start(__VA_ARGS__)) << (server).error();                                  \
  } while (false)
