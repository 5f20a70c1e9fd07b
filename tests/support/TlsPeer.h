// TlsPeer: an OpenSSL TLS server on 127.0.0.1 for transport tests. It accepts (or makes) a given
// number of connections and runs a script on each on its own thread; a script may talk in the
// clear first (explicit TLS after "AUTH") and then starts TLS. Sockets time out after 5 s, so a
// broken test fails instead of hanging.
#pragma once

#include "support/TestCertificates.h"

#include <openssl/ssl.h>

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kivo::test {

struct TlsPeerOptions {
  PemIdentity identity;                  ///< the certificate the server presents
  int maxVersion = 0;                    ///< TLS1_2_VERSION caps the version; 0 allows TLS 1.3
  std::string clientCaFile;              ///< not empty: ask for a client certificate from this CA
  bool requireClientCertificate = false; ///< refuse clients without one (with clientCaFile)
  int connections = 1;                   ///< how many connections to accept
};

/// One accepted connection as a script sees it.
class TlsPeerConnection {
public:
  TlsPeerConnection(int socket, SSL_CTX* context) : socket_(socket), context_(context) {}
  ~TlsPeerConnection();
  TlsPeerConnection(const TlsPeerConnection&) = delete;
  TlsPeerConnection& operator=(const TlsPeerConnection&) = delete;

  int socket() const { return socket_; }
  /// In the clear, before startTls: one line ending in LF, and raw bytes.
  std::string readClearLine();
  void writeClear(const std::string& bytes);
  /// Runs the server handshake; false when it failed (the reason in failure()).
  bool startTls();
  const std::string& failure() const { return failure_; }
  /// After startTls: whether the client resumed a session, the version, the SNI name sent
  /// ("" for none) and the client certificate's subject ("" for none).
  bool resumed() const;
  std::string version() const;
  std::string serverName() const;
  std::string clientSubject() const;
  /// Under TLS: one line ending in LF (less when the connection ends), and writes.
  std::string readLine();
  void write(const std::string& bytes);
  /// Reads until the client's close_notify or the end of the TCP stream; *closeNotify tells
  /// which one ended it.
  std::string readToEnd(bool* closeNotify);
  /// Sends close_notify.
  void closeNotify();
  /// TLS 1.3: sends one more session ticket along with bytes.
  void writeWithTicket(const std::string& bytes);
  /// Whether the client's TCP end (FIN) has arrived, waiting at most waitMs for it.
  bool tcpEnded(int waitMs);

private:
  int socket_;
  SSL_CTX* context_;
  SSL* ssl_ = nullptr;
  std::string failure_;
};

class TlsPeer {
public:
  using Script = std::function<void(TlsPeerConnection& connection, int index)>;

  TlsPeer(const TlsPeerOptions& options, Script script);
  ~TlsPeer();
  TlsPeer(const TlsPeer&) = delete;
  TlsPeer& operator=(const TlsPeer&) = delete;

  int port() const { return port_; }
  /// Connects out to 127.0.0.1:port and runs the script there as connection index: the
  /// server's side of an active-mode data connection, sharing the sessions of the accepted ones.
  void connectTo(int port, int index);
  /// Waits until every script has ended.
  void join();

private:
  void run(int socket, int index);

  SSL_CTX* context_ = nullptr;
  int listener_ = -1;
  int port_ = 0;
  Script script_;
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<std::thread> workers_;
};

} // namespace kivo::test
