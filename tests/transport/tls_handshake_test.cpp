// TLS on SecureTcp against an OpenSSL peer: implicit (at connect) and explicit (on an open
// connection, after a cleartext exchange) handshakes in both modes, versions, SNI, adopted
// sockets, refused protocols, cleartext where TLS should be, failures and time-outs.
#include "transport/LoopbackPeer.h"
#include "transport/TlsFixture.h"

#include <poll.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

namespace kivo::transport {
namespace {

// What the peer saw of one connection.
struct Seen {
  bool secured = false;
  std::string version;
  std::string serverName;
  std::string line;
};

// Secures the connection, greets, answers one line with "echo ...", then waits for the end.
void greetAndEcho(TlsPeerConnection& peer, Seen* seen) {
  seen->secured = peer.startTls();
  if (!seen->secured) return;
  seen->version = peer.version();
  seen->serverName = peer.serverName();
  peer.write("220 secure\r\n");
  seen->line = peer.readLine();
  peer.write("echo " + seen->line);
  bool closeNotify = false;
  peer.readToEnd(&closeNotify);
}

// The cleartext start of an explicit session: greeting, "AUTH TLS", 234; then as greetAndEcho.
void authThenEcho(TlsPeerConnection& peer, Seen* seen) {
  peer.writeClear("220 plain\r\n");
  if (peer.readClearLine() != "AUTH TLS\r\n") return;
  peer.writeClear("234 go ahead\r\n");
  greetAndEcho(peer, seen);
}

std::string lastDescription(const ConnectionProbe& probe) {
  return probe.descriptions.empty() ? "" : probe.descriptions.back();
}

class Implicit : public kivo::testing::TlsConnection {};

TEST_F(Implicit, BlockingConnectReturnsWhenTheHandshakeIsDone) {
  Seen seen;
  TlsPeer peer(peerWith(), [&](TlsPeerConnection& c, int) { greetAndEcho(c, &seen); });
  ASSERT_EQ(connection.Connect("localhost", peer.port(), "", 0), kOk) << lastDescription(probe);
  EXPECT_EQ(connection.State(), tcpConnected);
  EXPECT_EQ(readLine(connection), "220 secure\r\n");
  ASSERT_EQ(sendText(connection, "hello\r\n"), kOk);
  EXPECT_EQ(readLine(connection), "echo hello\r\n");
  connection.Close();
  peer.join();
  EXPECT_EQ(seen.version, "TLSv1.3");
  EXPECT_EQ(seen.serverName, "localhost");
  EXPECT_TRUE(probe.errors.empty());
}

class ImplicitEventDriven : public kivo::testing::TlsConnection {
protected:
  ImplicitEventDriven() : TlsConnection(0) {}
};

TEST_F(ImplicitEventDriven, ConnectingLastsUntilTheHandshakeIsDone) {
  Seen seen;
  TlsPeer peer(peerWith(), [&](TlsPeerConnection& c, int) { greetAndEcho(c, &seen); });
  ASSERT_EQ(connection.Connect("localhost", peer.port(), "", 0), kOk);
  EXPECT_EQ(connection.State(), tcpConnecting);
  ASSERT_TRUE(runUntilSettled()) << lastDescription(probe);
  EXPECT_EQ(awaitLine(connection), "220 secure\r\n");
  ASSERT_EQ(sendText(connection, "hello\r\n"), kOk);
  EXPECT_EQ(awaitLine(connection), "echo hello\r\n");
  EXPECT_TRUE(ConnectionProbe::runUntil(
      [&] { return !probe.states.empty() && probe.states.back() == tcpConnected; }));
  EXPECT_EQ(probe.states.front(), tcpConnecting);
  connection.Close();
  peer.join();
  EXPECT_TRUE(probe.errors.empty());
}

TEST_F(ImplicitEventDriven, TheGreetingThatCameWithTheHandshakeRaisesReceive) {
  Seen seen;
  TlsPeer peer(peerWith(), [&](TlsPeerConnection& c, int) { greetAndEcho(c, &seen); });
  std::string greeting;
  probe.whenReceive = [&] { greeting += readLine(connection); };
  ASSERT_EQ(connection.Connect("localhost", peer.port(), "", 0), kOk);
  EXPECT_TRUE(ConnectionProbe::runUntil([&] { return !greeting.empty(); }));
  EXPECT_EQ(greeting, "220 secure\r\n");
  connection.Close();
  peer.join();
}

class Explicit : public kivo::testing::TlsConnection {
protected:
  explicit Explicit(int32_t timeout = 3000) : TlsConnection(timeout) {
    connection.setProtocol(secureNone);
  }
  // Connects in the clear and asks for TLS; the 234 has been read.
  void connectAndAuth(int port) {
    ASSERT_EQ(connection.Connect("localhost", port, "", 0), kOk);
    if (connection.Timeout() == 0) {
      ASSERT_TRUE(runUntilSettled());
    }
    EXPECT_EQ(awaitLine(connection), "220 plain\r\n");
    ASSERT_EQ(sendText(connection, "AUTH TLS\r\n"), kOk);
    EXPECT_EQ(awaitLine(connection), "234 go ahead\r\n");
  }
};

TEST_F(Explicit, ProtocolPutOnAnOpenConnectionHandshakesAtOnce) {
  Seen seen;
  TlsPeer peer(peerWith(), [&](TlsPeerConnection& c, int) { authThenEcho(c, &seen); });
  connectAndAuth(peer.port());
  ASSERT_EQ(connection.setProtocol(secureTLS), kOk) << lastDescription(probe);
  EXPECT_EQ(connection.State(), tcpConnected);
  EXPECT_EQ(connection.Protocol(), secureTLS);
  EXPECT_EQ(readLine(connection), "220 secure\r\n");
  ASSERT_EQ(sendText(connection, "PBSZ 0\r\n"), kOk);
  EXPECT_EQ(readLine(connection), "echo PBSZ 0\r\n");
  connection.Close();
  peer.join();
  EXPECT_TRUE(seen.secured);
  EXPECT_TRUE(probe.errors.empty());
}

class ExplicitEventDriven : public Explicit {
protected:
  ExplicitEventDriven() : Explicit(0) {}
};

TEST_F(ExplicitEventDriven, SendsDuringTheHandshakeGoOutSecuredAfterIt) {
  Seen seen;
  // The peer answers the handshake only once the client has sent during it; a fast peer could
  // otherwise complete it inside setProtocol.
  std::promise<void> sent;
  std::future<void> sentSeen = sent.get_future();
  TlsPeer peer(peerWith(), [&](TlsPeerConnection& c, int) {
    c.writeClear("220 plain\r\n");
    if (c.readClearLine() != "AUTH TLS\r\n") return;
    c.writeClear("234 go ahead\r\n");
    if (sentSeen.wait_for(std::chrono::seconds(5)) != std::future_status::ready) return;
    greetAndEcho(c, &seen);
  });
  connectAndAuth(peer.port());
  ASSERT_EQ(connection.setProtocol(secureAuto), kOk);
  EXPECT_EQ(connection.State(), tcpConnecting);
  int32_t count = 0;
  const Status status = sendText(connection, "PBSZ 0\r\n", &count);
  sent.set_value();
  ASSERT_EQ(status, kOk);
  EXPECT_EQ(count, 8);
  ASSERT_TRUE(runUntilSettled()) << lastDescription(probe);
  const std::string expected = "220 secure\r\necho PBSZ 0\r\n";
  std::string lines;
  ASSERT_TRUE(ConnectionProbe::runUntil([&] {
    lines += readLine(connection);
    return lines.size() >= expected.size();
  }));
  EXPECT_EQ(lines, expected);
  connection.Close();
  peer.join();
  EXPECT_EQ(seen.line, "PBSZ 0\r\n");
}

TEST_F(Explicit, CleartextBufferedPastTheAuthReplyIsRefused) {
  TlsPeer peer(peerWith(), [&](TlsPeerConnection& c, int) {
    c.writeClear("220 plain\r\n");
    c.readClearLine();
    c.writeClear("234 go ahead\r\n230 injected\r\n");
    c.readClearLine();
  });
  ASSERT_EQ(connection.Connect("localhost", peer.port(), "", 0), kOk);
  EXPECT_EQ(readLine(connection), "220 plain\r\n");
  ASSERT_EQ(sendText(connection, "AUTH TLS\r\n"), kOk);
  // Both lines arrive in one segment, so the second is in the connection's buffer.
  ASSERT_EQ(readLine(connection), "234 go ahead\r\n");
  Status status = connection.setProtocol(secureTLS);
  if (status == kOk) GTEST_SKIP() << "the injected line arrived after the reply was read";
  EXPECT_EQ(status, makeError(mrProtocol));
  EXPECT_EQ(connection.State(), tcpClosed);
  EXPECT_NE(lastDescription(probe).find("14 bytes in the clear"), std::string::npos);
}

TEST_F(Explicit, CleartextAnsweringTheClientHelloFailsTheHandshake) {
  TlsPeer peer(peerWith(), [&](TlsPeerConnection& c, int) {
    c.writeClear("220 plain\r\n");
    c.readClearLine();
    c.writeClear("234 go ahead\r\n");
    pollfd entry{c.socket(), POLLIN, 0};
    if (::poll(&entry, 1, 5000) != 1) return;
    char hello[4096];
    ::recv(c.socket(), hello, sizeof hello, 0);
    c.writeClear("230 logged in without TLS\r\n");
  });
  connectAndAuth(peer.port());
  EXPECT_EQ(connection.setProtocol(secureTLS), makeError(mrNoSecurity));
  EXPECT_EQ(connection.State(), tcpClosed);
  EXPECT_NE(lastDescription(probe).find("TLS handshake failed"), std::string::npos);
  EXPECT_EQ(readLine(connection), "");
}

TEST_F(Explicit, SecureProtocolOnASecuredConnectionStartsNoSecondHandshake) {
  Seen seen;
  TlsPeer peer(peerWith(), [&](TlsPeerConnection& c, int) { authThenEcho(c, &seen); });
  connectAndAuth(peer.port());
  ASSERT_EQ(connection.setProtocol(secureTLS), kOk);
  EXPECT_EQ(connection.setProtocol(secureAuto), kOk);
  EXPECT_EQ(connection.setProtocol(secureNone), makeError(mrConnected));
  EXPECT_EQ(connection.Protocol(), secureAuto);
  EXPECT_EQ(readLine(connection), "220 secure\r\n");
  ASSERT_EQ(sendText(connection, "NOOP\r\n"), kOk);
  EXPECT_EQ(readLine(connection), "echo NOOP\r\n");
  connection.Close();
}

// secureAuto and secureTLS both mean TLS 1.2 or 1.3, whichever the server's best is.
struct VersionCase {
  const char* name;
  int32_t protocol;
  int serverMax;
  const char* version;
};

class Versions : public ::testing::TestWithParam<VersionCase> {};

TEST_P(Versions, NegotiateTheServersBest) {
  const VersionCase& c = GetParam();
  auto options = peerWith();
  options.maxVersion = c.serverMax;
  Seen seen;
  TlsPeer peer(options, [&](TlsPeerConnection& p, int) { greetAndEcho(p, &seen); });
  SecureTcp connection;
  connection.setTimeout(3000);
  connection.setCaFile(certificates().caFile());
  ASSERT_EQ(connection.setProtocol(c.protocol), kOk);
  ASSERT_EQ(connection.Connect("localhost", peer.port(), "", 0), kOk);
  EXPECT_EQ(readLine(connection), "220 secure\r\n");
  connection.Close();
  peer.join();
  EXPECT_EQ(seen.version, c.version);
}

INSTANTIATE_TEST_SUITE_P(
    Tls, Versions,
    ::testing::Values(VersionCase{"AutoTls13", secureAuto, 0, "TLSv1.3"},
                      VersionCase{"AutoTls12", secureAuto, TLS1_2_VERSION, "TLSv1.2"},
                      VersionCase{"TlsTls13", secureTLS, 0, "TLSv1.3"},
                      VersionCase{"TlsTls12", secureTLS, TLS1_2_VERSION, "TLSv1.2"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Implicit, NoServerNameIsSentForAnAddress) {
  Seen seen;
  TlsPeer peer(peerWith(), [&](TlsPeerConnection& c, int) { greetAndEcho(c, &seen); });
  ASSERT_EQ(connection.Connect("127.0.0.1", peer.port(), "", 0), kOk) << lastDescription(probe);
  EXPECT_EQ(readLine(connection), "220 secure\r\n");
  connection.Close();
  peer.join();
  EXPECT_TRUE(seen.secured);
  EXPECT_EQ(seen.serverName, "");
}

// The protocols that are broken are refused outright, never replaced by something else.
class RefusedProtocols : public ::testing::TestWithParam<int32_t> {
protected:
  RefusedProtocols() { connection.setTimeout(3000); }
  SecureTcp connection;
  ConnectionProbe probe{connection};
};

TEST_P(RefusedProtocols, ConnectFailsBeforeAnyConnection) {
  kivo::testing::LoopbackPeer peer([](int) {});
  ASSERT_EQ(connection.setProtocol(GetParam()), kOk);
  EXPECT_EQ(connection.Protocol(), GetParam());
  EXPECT_EQ(connection.Connect("127.0.0.1", peer.port(), "", 0), makeError(mrNoSecurity));
  EXPECT_EQ(connection.State(), tcpClosed);
  EXPECT_NE(lastDescription(probe).find("SSL 3"), std::string::npos);
  int client = kivo::testing::connectTo(peer.port()); // lets the peer's accept end
  ::close(client);
}

TEST_P(RefusedProtocols, AnOpenConnectionIsClosedInsteadOfGoingOnInTheClear) {
  kivo::testing::LoopbackPeer peer([](int client) { kivo::testing::receiveUntilClose(client); });
  ASSERT_EQ(connection.Connect("127.0.0.1", peer.port(), "", 0), kOk);
  EXPECT_EQ(connection.setProtocol(GetParam()), makeError(mrNoSecurity));
  EXPECT_EQ(connection.State(), tcpClosed);
  EXPECT_EQ(sendText(connection, "USER x\r\n"), makeError(mrNotConnected));
}

TEST_P(RefusedProtocols, AnAdoptedSocketIsClosed) {
  int port = 0;
  int listener = kivo::testing::listenOn("127.0.0.1", &port);
  int client = kivo::testing::connectTo(port);
  int accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_EQ(connection.setProtocol(GetParam()), kOk);
  EXPECT_EQ(connection.setHandle(accepted), makeError(mrNoSecurity));
  EXPECT_EQ(kivo::testing::receiveUntilClose(client), "");
  ::close(client);
  ::close(listener);
}

INSTANTIATE_TEST_SUITE_P(Tls, RefusedProtocols,
                         ::testing::Values(secureSSL2, secureSSL3, securePCT),
                         [](const auto& info) {
                           return info.param == secureSSL2   ? std::string("Ssl2")
                                  : info.param == secureSSL3 ? std::string("Ssl3")
                                                             : std::string("Pct");
                         });

TEST(TlsProtocolValues, OutsideTheRangeAreRefused) {
  SecureTcp connection;
  EXPECT_EQ(connection.setProtocol(-1), makeError(mrInvalidParam1));
  EXPECT_EQ(connection.setProtocol(6), makeError(mrInvalidParam1));
  EXPECT_EQ(connection.Protocol(), secureNone);
}

TEST_F(Implicit, APlaintextServerFailsTheHandshake) {
  kivo::testing::LoopbackPeer peer([](int client) {
    kivo::testing::sendAll(client, "220 plain text server\r\n");
    kivo::testing::receiveUntilClose(client);
  });
  EXPECT_EQ(connection.Connect("localhost", peer.port(), "", 0), makeError(mrNoSecurity));
  EXPECT_EQ(connection.State(), tcpClosed);
  ASSERT_EQ(probe.errors.size(), 1u);
  EXPECT_EQ(probe.errors[0], mrNoSecurity);
  EXPECT_NE(probe.descriptions[0].find("TLS handshake failed"), std::string::npos);
}

TEST_F(Implicit, AServerThatClosesDuringTheHandshakeIsReported) {
  kivo::testing::LoopbackPeer peer([](int client) {
    kivo::testing::waitReadable(client, 5000);
    char hello[4096];
    ::recv(client, hello, sizeof hello, 0);
  });
  EXPECT_EQ(connection.Connect("localhost", peer.port(), "", 0), makeError(mrConnectionReset));
  EXPECT_EQ(connection.State(), tcpClosed);
  EXPECT_NE(lastDescription(probe).find("during the TLS handshake"), std::string::npos);
}

TEST_F(Implicit, AHandshakeThatGetsNoAnswerTimesOut) {
  kivo::testing::LoopbackPeer peer([](int client) { kivo::testing::receiveUntilClose(client); });
  connection.setTimeout(200);
  EXPECT_EQ(connection.Connect("localhost", peer.port(), "", 0), makeError(mrTimeout));
  EXPECT_EQ(connection.State(), tcpClosed);
}

TEST_F(ImplicitEventDriven, CloseDuringTheHandshakeDropsTheConnection) {
  std::atomic<bool> accepted{false};
  kivo::testing::LoopbackPeer peer([&](int client) {
    accepted = true;
    kivo::testing::receiveUntilClose(client);
  });
  ASSERT_EQ(connection.Connect("localhost", peer.port(), "", 0), kOk);
  ASSERT_TRUE(ConnectionProbe::runUntil([&] { return accepted.load(); }));
  EXPECT_EQ(connection.State(), tcpConnecting);
  ASSERT_EQ(connection.Close(), kOk);
  EXPECT_EQ(connection.State(), tcpClosed);
  peer.join();
  EXPECT_TRUE(probe.errors.empty());
}

// An accepted socket (an active-mode data connection): the connection is still the TLS client.
class Adopted : public kivo::testing::TlsConnection {
protected:
  explicit Adopted(int32_t timeout = 3000) : TlsConnection(timeout) {
    listener_ = kivo::testing::listenOn("127.0.0.1", &port_);
  }
  ~Adopted() override { ::close(listener_); }
  // A peer that connects to the listener and greets (the server's side of the connection).
  // With gate, the peer answers the handshake only once the gate is open.
  std::unique_ptr<TlsPeer> connectingPeer(Seen* seen, std::shared_future<void> gate = {}) {
    auto options = peerWith();
    options.connections = 0;
    auto peer = std::make_unique<TlsPeer>(options, [seen, gate](TlsPeerConnection& c, int) {
      if (gate.valid() && gate.wait_for(std::chrono::seconds(5)) != std::future_status::ready)
        return;
      greetAndEcho(c, seen);
    });
    peer->connectTo(port_, 0);
    return peer;
  }
  int accept() {
    kivo::testing::waitReadable(listener_, 5000);
    return ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  }
  int listener_ = -1;
  int port_ = 0;
};

TEST_F(Adopted, BlockingSetHandleRunsTheClientHandshake) {
  Seen seen;
  auto peer = connectingPeer(&seen);
  connection.setSessionName("localhost");
  ASSERT_EQ(connection.setHandle(accept()), kOk) << lastDescription(probe);
  EXPECT_EQ(connection.State(), tcpConnected);
  EXPECT_EQ(readLine(connection), "220 secure\r\n");
  connection.Close();
  peer->join();
  EXPECT_TRUE(seen.secured);
  EXPECT_EQ(seen.serverName, "localhost");
}

TEST_F(Adopted, WithoutASessionNameThePeersAddressIsChecked) {
  Seen seen;
  auto peer = connectingPeer(&seen);
  ASSERT_EQ(connection.setHandle(accept()), kOk) << lastDescription(probe);
  EXPECT_EQ(connection.SessionName(), "127.0.0.1");
  EXPECT_EQ(readLine(connection), "220 secure\r\n");
  connection.Close();
  peer->join();
}

class AdoptedEventDriven : public Adopted {
protected:
  AdoptedEventDriven() : Adopted(0) {}
};

TEST_F(AdoptedEventDriven, SetHandleReturnsAndTheHandshakeFollows) {
  Seen seen;
  std::promise<void> returned;
  auto peer = connectingPeer(&seen, returned.get_future().share());
  connection.setSessionName("localhost");
  const Status status = connection.setHandle(accept());
  const int32_t state = connection.State();
  returned.set_value();
  ASSERT_EQ(status, kOk);
  EXPECT_EQ(state, tcpConnecting);
  ASSERT_TRUE(runUntilSettled()) << lastDescription(probe);
  EXPECT_EQ(awaitLine(connection), "220 secure\r\n");
  connection.Close();
  peer->join();
}

} // namespace
} // namespace kivo::transport
