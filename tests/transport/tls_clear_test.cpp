// EndTls, the return to the clear after "CCC": close_notify both ways, whichever side sends
// first, then the same socket carries clear text; Protocol keeps its value for the next
// connection; a peer that drops the connection instead fails it; a clear connection refuses.
#include "transport/TlsFixture.h"

namespace kivo::transport {
namespace {

// How the peer ends its side of TLS after answering "CCC".
enum class PeerOrder { CloseNotifyFirst, AnswerClientsCloseNotify };

struct ClearCase {
  int32_t timeout;
  PeerOrder order;
};

class TlsClear : public ::testing::TestWithParam<ClearCase> {
protected:
  TlsClear() {
    connection.setTimeout(GetParam().timeout);
    connection.setCaFile(certificates().caFile());
    connection.setProtocol(secureTLS);
  }
  bool blocking() const { return GetParam().timeout != 0; }
  void connectTo(const TlsPeer& peer) {
    ASSERT_EQ(connection.Connect("localhost", peer.port(), "", 0), kOk);
    if (!blocking()) {
      ASSERT_TRUE(ConnectionProbe::runUntil([&] { return connection.State() != tcpConnecting; }));
    }
    ASSERT_EQ(connection.State(), tcpConnected);
  }
  void endTls() {
    ASSERT_EQ(connection.EndTls(), kOk);
    if (!blocking()) {
      ASSERT_TRUE(ConnectionProbe::runUntil([&] { return connection.State() != tcpConnecting; }));
    }
    ASSERT_EQ(connection.State(), tcpConnected);
  }

  SecureTcp connection;
  ConnectionProbe probe{connection};
};

TEST_P(TlsClear, AfterCloseNotifyBothWaysTheSocketCarriesClearText) {
  const PeerOrder order = GetParam().order;
  std::string clearLine;
  bool clientCloseNotify = false;
  TlsPeer peer(peerWith(), [&](TlsPeerConnection& c, int) {
    if (!c.startTls()) return;
    if (c.readLine() != "CCC\r\n") return;
    c.write("200 clearing\r\n");
    if (order == PeerOrder::CloseNotifyFirst) c.closeNotify();
    c.readToEnd(&clientCloseNotify);
    if (order == PeerOrder::AnswerClientsCloseNotify) c.closeNotify();
    clearLine = c.readClearLine();
    c.writeClear("200 in the clear\r\n");
  });
  connectTo(peer);
  ASSERT_EQ(sendText(connection, "CCC\r\n"), kOk);
  EXPECT_EQ(awaitLine(connection), "200 clearing\r\n");
  EXPECT_TRUE(connection.Secured());
  endTls();
  EXPECT_FALSE(connection.Secured());
  EXPECT_EQ(connection.Protocol(), secureTLS);
  ASSERT_EQ(sendText(connection, "NOOP\r\n"), kOk);
  EXPECT_EQ(awaitLine(connection), "200 in the clear\r\n");
  connection.Close();
  peer.join();
  EXPECT_TRUE(clientCloseNotify);
  EXPECT_EQ(clearLine, "NOOP\r\n");
  EXPECT_TRUE(probe.errors.empty());
}

// Event-driven only: a blocking EndTls returns once the clear channel is there.
using TlsClearMeanwhile = TlsClear;

TEST_P(TlsClearMeanwhile, WhatIsSentMeanwhileGoesOutInTheClearAfterwards) {
  std::string clearLine;
  TlsPeer peer(peerWith(), [&](TlsPeerConnection& c, int) {
    if (!c.startTls()) return;
    bool closeNotify = false;
    c.readToEnd(&closeNotify);
    c.closeNotify();
    clearLine = c.readClearLine();
  });
  connectTo(peer);
  ASSERT_EQ(connection.EndTls(), kOk);
  EXPECT_EQ(connection.State(), tcpConnecting);
  int32_t count = 0;
  ASSERT_EQ(sendText(connection, "NOOP\r\n", &count), kOk);
  EXPECT_EQ(count, 6);
  ASSERT_TRUE(ConnectionProbe::runUntil([&] { return connection.State() == tcpConnected; }));
  peer.join();
  EXPECT_EQ(clearLine, "NOOP\r\n");
  connection.Close();
}

TEST_P(TlsClear, APeerThatDropsTheConnectionInsteadFailsIt) {
  TlsPeer peer(peerWith(), [&](TlsPeerConnection& c, int) {
    if (c.startTls()) c.readLine();
  });
  connectTo(peer);
  ASSERT_EQ(sendText(connection, "CCC\r\n"), kOk);
  peer.join();
  // The end may already be there (a failure at once) or come later (a failure in the events).
  const Status ended = connection.EndTls();
  EXPECT_TRUE(ended == kOk || ended == makeError(mrConnectionReset)) << ended;
  EXPECT_TRUE(ConnectionProbe::runUntil([&] { return connection.State() == tcpClosed; }));
  ASSERT_EQ(probe.errors.size(), 1u);
  EXPECT_EQ(probe.errors[0], mrConnectionReset);
}

TEST_P(TlsClear, AClearConnectionHasNoTlsToEnd) {
  TlsPeer peer(peerWith(), [](TlsPeerConnection& c, int) { c.readClearLine(); });
  connection.setProtocol(secureNone);
  connectTo(peer);
  EXPECT_FALSE(connection.Secured());
  EXPECT_EQ(connection.EndTls(), makeError(mrNotConnected));
  EXPECT_EQ(connection.State(), tcpConnected);
  connection.Close();
}

INSTANTIATE_TEST_SUITE_P(Tls, TlsClear,
                         ::testing::Values(ClearCase{3000, PeerOrder::CloseNotifyFirst},
                                           ClearCase{3000, PeerOrder::AnswerClientsCloseNotify},
                                           ClearCase{0, PeerOrder::CloseNotifyFirst},
                                           ClearCase{0, PeerOrder::AnswerClientsCloseNotify}),
                         [](const auto& info) {
                           return std::string(info.param.timeout == 0 ? "EventDriven"
                                                                      : "Blocking") +
                                  (info.param.order == PeerOrder::CloseNotifyFirst ? "PeerFirst"
                                                                                   : "ClientFirst");
                         });

INSTANTIATE_TEST_SUITE_P(Tls, TlsClearMeanwhile,
                         ::testing::Values(ClearCase{0, PeerOrder::AnswerClientsCloseNotify}));

} // namespace
} // namespace kivo::transport
