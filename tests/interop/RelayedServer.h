// A real server (pyftpdlib or vsftpd, in the clear or with explicit TLS) behind a FaultRelay:
// endpoint() is the relay's, so a client logged in to it meets the relay's faults. With TLS the
// server listens on the relay's mirror address with a passive range the relay mirrors.
#pragma once

#include "support/FaultRelay.h"
#include "support/ServerFixtures.h"

#include <memory>
#include <string>
#include <vector>

namespace kivo::test {

enum class RelayedKind { Pyftpd, Vsftpd };

inline const char* relayedName(RelayedKind kind) {
  return kind == RelayedKind::Pyftpd ? "Pyftpd" : "Vsftpd";
}

class RelayedServer {
public:
  /// Empty when the server can run here, else why not.
  static std::string missing(RelayedKind kind) {
    return kind == RelayedKind::Pyftpd ? PyFtpdServer::missing() : VsftpdServer::missing();
  }

  /// Starts the server and the relay with rules; false with error() when either fails.
  bool start(RelayedKind kind, bool tls, const std::vector<FaultRelay::Rule>& rules) {
    constexpr int kPassivePorts = 8;
    relay_ = std::make_unique<FaultRelay>();
    const int first = tls ? relay_->mirrorPassivePorts(kPassivePorts) : 0;
    if (tls && first == 0) return fail("no free passive ports to mirror");
    const int last = first + kPassivePorts - 1;
    FtpEndpoint server;
    if (kind == RelayedKind::Pyftpd) {
      PyFtpdServer::Options options;
      options.tls = tls;
      if (tls) {
        options.host = FaultRelay::mirrorHost;
        options.firstPassivePort = first;
        options.lastPassivePort = last;
        options.masquerade = "127.0.0.1";
      }
      if (!pyftpd_.start(options)) return fail(pyftpd_.error());
      server = pyftpd_.endpoint();
      root_ = pyftpd_.root();
      caFile_ = pyftpd_.certificateFile();
    } else {
      VsftpdServer::Options options;
      options.tls = tls;
      if (tls) {
        options.host = FaultRelay::mirrorHost;
        options.firstPassivePort = first;
        options.lastPassivePort = last;
      }
      if (!vsftpd_.start(options)) return fail(vsftpd_.error());
      server = vsftpd_.endpoint();
      root_ = vsftpd_.root();
      caFile_ = vsftpd_.certificateFile();
    }
    for (const auto& rule : rules)
      relay_->add(rule);
    if (!relay_->start(server.host, server.port)) return fail(relay_->error());
    endpoint_ = server;
    endpoint_.host = "127.0.0.1";
    endpoint_.port = relay_->port();
    return true;
  }

  const std::string& error() const { return error_; }
  /// The relay's address with the server's login and writable directory.
  const FtpEndpoint& endpoint() const { return endpoint_; }
  /// The local path of a file in the server's writable directory.
  std::string remote(const std::string& name) const {
    const std::string& directory = endpoint_.writableDirectory;
    return root_ + (directory == "/" ? "" : directory) + "/" + name;
  }
  /// The server's certificate (its own trust anchor), with TLS.
  const std::string& caFile() const { return caFile_; }
  FaultRelay& relay() { return *relay_; }

private:
  bool fail(std::string why) {
    error_ = std::move(why);
    return false;
  }

  PyFtpdServer pyftpd_;
  VsftpdServer vsftpd_;
  std::unique_ptr<FaultRelay> relay_;
  FtpEndpoint endpoint_;
  std::string root_;
  std::string caFile_;
  std::string error_;
};

} // namespace kivo::test
