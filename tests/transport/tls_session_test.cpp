// TLS session reuse from a control connection to data connections: SessionState taken from the
// control connection (after TLS 1.3 tickets have arrived) and put on the data connection makes
// its handshake resume, seen by the server, in TLS 1.2 and 1.3, on connected and adopted
// sockets; SessionName carries the host name the data connection's certificate is checked
// against, also on a resumed session.
#include "transport/LoopbackPeer.h"
#include "transport/TlsFixture.h"

#include <atomic>
#include <memory>

namespace kivo::transport {
namespace {

// A judge that counts the Authenticate events and leaves Valid as it came.
class Counting : public ConnectionProbe {
public:
  using ConnectionProbe::ConnectionProbe;
  void onAuthenticate(const std::shared_ptr<Certificate>& remote, bool, bool, bool,
                      bool& valid) override {
    ++calls;
    certificate = remote;
    offered = valid;
  }
  int calls = 0;
  bool offered = false;
  std::shared_ptr<Certificate> certificate;
};

// What the server saw of each connection.
struct Seen {
  std::atomic<bool> secured[3] = {false, false, false};
  std::atomic<bool> resumed[3] = {false, false, false};
};

struct VersionCase {
  const char* name;
  int maxVersion;
};

class Sessions : public ::testing::TestWithParam<VersionCase> {
protected:
  Sessions() {
    for (SecureTcp* c : {&control, &data}) {
      c->setTimeout(3000);
      c->setCaFile(certificates().caFile());
      c->setProtocol(secureTLS);
    }
  }
  // A peer for a control connection (index 0, greets and waits for "QUIT") and data
  // connections (greet and wait for the end).
  std::unique_ptr<TlsPeer> servePeer(int connections) {
    auto options = peerWith();
    options.maxVersion = GetParam().maxVersion;
    options.connections = connections;
    return std::make_unique<TlsPeer>(options, [this](TlsPeerConnection& c, int index) {
      seen.secured[index] = c.startTls();
      seen.resumed[index] = c.resumed();
      if (!seen.secured[index]) return;
      c.write(index == 0 ? "220 control\r\n" : "150 data\r\n");
      if (index == 0) {
        c.readLine();
        c.write("221 bye\r\n");
      }
      bool closeNotify = false;
      c.readToEnd(&closeNotify);
    });
  }
  // Opens the control connection and reads its greeting (which comes after the tickets).
  void openControl(int port) {
    ASSERT_EQ(control.Connect("localhost", port, "", 0), kOk);
    ASSERT_EQ(readLine(control), "220 control\r\n");
  }
  void copySession() {
    data.setSessionState(control.SessionState());
    data.setSessionName(control.SessionName());
  }
  void closeControl() {
    sendText(control, "QUIT\r\n");
    readLine(control);
    control.Close();
  }
  // One data connection to the peer: connected, greeted, closed.
  void transfer(int port) {
    ASSERT_EQ(data.Connect("127.0.0.1", port, "", 0), kOk);
    EXPECT_EQ(readLine(data), "150 data\r\n");
    data.Close();
  }

  SecureTcp control;
  SecureTcp data;
  Counting dataJudge{data};
  Seen seen;
};

TEST_P(Sessions, ADataConnectionResumesTheControlConnectionsSession) {
  auto peer = servePeer(2);
  openControl(peer->port());
  EXPECT_EQ(control.SessionName(), "localhost");
  ASSERT_NE(control.SessionState().object(), nullptr);
  copySession();
  transfer(peer->port());
  closeControl();
  peer->join();
  EXPECT_FALSE(seen.resumed[0]);
  EXPECT_TRUE(seen.resumed[1]);
  // A resumed session is judged too, with the certificate it holds.
  EXPECT_EQ(dataJudge.calls, 1);
  EXPECT_TRUE(dataJudge.offered);
  ASSERT_NE(dataJudge.certificate, nullptr);
  EXPECT_NE(dataJudge.certificate->IssuedTo().find("CN = localhost"), std::string::npos);
}

TEST_P(Sessions, EveryDataConnectionResumesIt) {
  auto peer = servePeer(3);
  openControl(peer->port());
  for (int round = 1; round <= 2; ++round) {
    copySession();
    transfer(peer->port());
  }
  closeControl();
  peer->join();
  EXPECT_TRUE(seen.resumed[1]);
  EXPECT_TRUE(seen.resumed[2]);
}

TEST_P(Sessions, WithoutTheSessionTheDataConnectionHandshakesAfresh) {
  auto peer = servePeer(2);
  openControl(peer->port());
  data.setSessionName(control.SessionName());
  transfer(peer->port());
  closeControl();
  peer->join();
  EXPECT_TRUE(seen.secured[1]);
  EXPECT_FALSE(seen.resumed[1]);
}

TEST_P(Sessions, AResumedSessionIsStillCheckedAgainstTheSessionName) {
  auto peer = servePeer(2);
  openControl(peer->port());
  data.setSessionState(control.SessionState());
  data.setSessionName("other.kivo.test");
  EXPECT_EQ(data.Connect("127.0.0.1", peer->port(), "", 0), makeError(mrNoSecurity));
  EXPECT_EQ(dataJudge.calls, 1);
  EXPECT_FALSE(dataJudge.offered);
  ASSERT_FALSE(dataJudge.descriptions.empty());
  EXPECT_NE(dataJudge.descriptions.back().find("\"other.kivo.test\""), std::string::npos);
  closeControl();
  peer->join();
}

TEST_P(Sessions, AnAdoptedDataConnectionResumesItToo) {
  auto peer = servePeer(1);
  openControl(peer->port());
  int port = 0;
  int listener = kivo::testing::listenOn("127.0.0.1", &port);
  peer->connectTo(port, 1);
  kivo::testing::waitReadable(listener, 5000);
  int accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  ::close(listener);
  copySession();
  ASSERT_EQ(data.setHandle(accepted), kOk);
  EXPECT_EQ(readLine(data), "150 data\r\n");
  data.Close();
  closeControl();
  peer->join();
  EXPECT_TRUE(seen.resumed[1]);
}

INSTANTIATE_TEST_SUITE_P(Tls, Sessions,
                         ::testing::Values(VersionCase{"Tls13", 0},
                                           VersionCase{"Tls12", TLS1_2_VERSION}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SessionState, IsTheNewestTicketWhenAsked) {
  SecureTcp control, data;
  for (SecureTcp* c : {&control, &data}) {
    c->setTimeout(3000);
    c->setCaFile(certificates().caFile());
    c->setProtocol(secureTLS);
  }
  std::atomic<bool> resumed{false};
  auto options = peerWith();
  options.connections = 2;
  TlsPeer peer(options, [&](TlsPeerConnection& c, int index) {
    if (!c.startTls()) return;
    resumed = resumed || (index == 1 && c.resumed());
    c.write("220 first\r\n");
    if (index == 0) {
      c.readLine();
      c.writeWithTicket("200 later\r\n");
    }
    bool closeNotify = false;
    c.readToEnd(&closeNotify);
  });
  ASSERT_EQ(control.Connect("localhost", peer.port(), "", 0), kOk);
  ASSERT_EQ(readLine(control), "220 first\r\n");
  ObjectPtr first = control.SessionState().object();
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(sendText(control, "NOOP\r\n"), kOk);
  ASSERT_EQ(readLine(control), "200 later\r\n");
  ObjectPtr later = control.SessionState().object();
  ASSERT_NE(later, nullptr);
  EXPECT_NE(later, first);
  data.setSessionState(Variant(later));
  data.setSessionName(control.SessionName());
  ASSERT_EQ(data.Connect("127.0.0.1", peer.port(), "", 0), kOk);
  EXPECT_EQ(readLine(data), "220 first\r\n");
  data.Close();
  control.Close();
  peer.join();
  EXPECT_TRUE(resumed);
}

TEST(SessionState, IsEmptyUntilASessionIsThere) {
  SecureTcp connection;
  EXPECT_EQ(connection.SessionState().object(), nullptr);
  EXPECT_EQ(connection.SessionName(), "");
  connection.setTimeout(3000);
  kivo::testing::LoopbackPeer peer([](int client) { kivo::testing::receiveUntilClose(client); });
  ASSERT_EQ(connection.Connect("127.0.0.1", peer.port(), "", 0), kOk);
  EXPECT_EQ(connection.SessionState().object(), nullptr);
  EXPECT_EQ(connection.SessionName(), "127.0.0.1");
  connection.setSessionName("ftp.kivo.test");
  EXPECT_EQ(connection.SessionName(), "ftp.kivo.test");
  connection.Close();
}

} // namespace
} // namespace kivo::transport
