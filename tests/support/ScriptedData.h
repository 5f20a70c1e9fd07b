// ScriptedData: the data connection side of a ScriptedServer script. One object serves one
// data connection at a time: passive (the server listens, the client connects) or active
// (the script reads the client's PORT line and connects to it). Steps run on the server's
// thread; read the results after ScriptedServer::verify().
//
//   ScriptedData data;
//   server.expect("PASV").reply(data.passiveReply())
//         .expect("RETR f").step("accept", data.accept()).reply("150 go")
//         .step("send", data.send("bytes")).step("close", data.close()).reply("226 done");
//
// With secureWith() every data connection runs TLS as its server (the client is the TLS client
// also on a connection the server made in active mode), and close() ends it with close_notify.
#pragma once

#include "support/ScriptedServer.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace kivo::test {

class ScriptedData {
public:
  /// Listens for passive connections on bindAddress, numeric IPv4 or IPv6 (any free port).
  explicit ScriptedData(const std::string& bindAddress = "127.0.0.1");
  ~ScriptedData();
  ScriptedData(const ScriptedData&) = delete;
  ScriptedData& operator=(const ScriptedData&) = delete;

  /// The data connections that follow run TLS with this server context.
  void secureWith(std::shared_ptr<ScriptTls> tls);

  /// "227 Entering Passive Mode (h1,h2,h3,h4,p1,p2)." naming host and this listener's port.
  std::string passiveReply(const std::string& host = "127.0.0.1") const;
  /// "229 Entering Extended Passive Mode (|||port|)" naming this listener's port.
  std::string extendedPassiveReply() const;
  int passivePort() const;

  /// Accepts the client's passive connection.
  ScriptedServer::Step accept();
  /// Accepts the client's passive connection, whose TLS handshake must fail (the client
  /// refuses the certificate or the server the client's).
  ScriptedServer::Step acceptRefusingTls();
  /// Reads the next control line, which must be "PORT h1,h2,h3,h4,p1,p2", and remembers it.
  ScriptedServer::Step expectPort();
  /// Reads the next control line, which must be "EPRT |f|address|port|", and remembers it.
  ScriptedServer::Step expectExtendedPort();
  /// Connects to the address of the last PORT or EPRT line (active mode); from sourceAddress
  /// when set.
  ScriptedServer::Step connect(const std::string& sourceAddress = "");
  /// Connects to the last PORT address; a TLS handshake waits for startTls() (as servers
  /// that connect, then send 150, then secure the connection).
  ScriptedServer::Step connectOnly();
  /// The server handshake on the connection made by connectOnly().
  ScriptedServer::Step startTls();
  /// Nothing has arrived on the data connection (in the 100 ms the step waits for it).
  ScriptedServer::Step expectNothingYet();
  /// Connects to the last PORT address and expects the client to drop the connection at once
  /// (without reading or sending anything on it).
  ScriptedServer::Step connectRefused(const std::string& sourceAddress);
  /// Sends bytes on the data connection.
  ScriptedServer::Step send(std::string bytes);
  /// Sends bytes until they are gone or the client closes the data connection (an abort).
  ScriptedServer::Step sendUntilClosed(std::string bytes);
  /// Reads until the client closes the data connection; the bytes go to received().
  ScriptedServer::Step receiveAll();
  /// As receiveAll(), then resets the connection (RST, no close_notify) instead of closing it.
  ScriptedServer::Step receiveAllThenReset();
  /// As receiveAll(), then keeps the connection open: the server's end never comes.
  ScriptedServer::Step receiveAllAndHold();
  /// Ends the server's side at once (close_notify under TLS, then the TCP half-close), then
  /// reads everything until the client's end or reset (into received()) and closes.
  ScriptedServer::Step endThenReceiveAll();
  /// Closes the data connection (the end of a download).
  ScriptedServer::Step close();
  /// Ends the download and waits until the client has seen the end (it closes its side).
  ScriptedServer::Step finish();
  /// Waits until the client has closed its end (reads and discards what arrives).
  ScriptedServer::Step awaitClientClose();
  /// Reads the Telnet Synch of an abort: IAC IP in-band, IAC DM with the DM as urgent byte,
  /// then the "ABOR" line, which must follow the in-band bytes.
  ScriptedServer::Step expectSynchThenAbort();

  /// Bytes received by receiveAll().
  std::string received() const;
  /// TLS: whether the last data connection resumed a session, and whether the client ended
  /// the last one received from with close_notify.
  bool resumed() const;
  bool closeNotifyReceived() const;
  /// TLS: the subject of the client certificate the last data connection presented ("" none).
  std::string clientSubject() const;
  /// The PORT line's argument and the address the client's passive connection was made to.
  std::string portArgument() const;
  std::string acceptedLocalAddress() const;

private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

/// count bytes of a repeating, position-dependent pattern (so misplaced bytes show).
std::string patternBytes(size_t count, size_t seed = 0);

} // namespace kivo::test
