// Bytes under TLS: a few MiB each way in both modes arrive whole and in order; Close sends
// close_notify before the TCP end (and with UseSslShutdown waits for the peer's before it),
// Abort sends none, a peer's close_notify is answered, an end without close_notify is an error
// (the data may be cut short), urgent bytes travel in-band, and the trace shows plaintext.
#include "transport/TlsFixture.h"

#include <atomic>
#include <memory>

namespace kivo::transport {
namespace {

constexpr size_t kSize = 4 * 1024 * 1024 + 12345;

// What the peer received and how the client ended.
struct Received {
  std::string data;
  bool closeNotify = false;
  bool tcpEndBeforeAnswer = false;
  bool tcpEnd = false;
};

class TlsData : public ::testing::TestWithParam<int32_t> {
protected:
  TlsData() {
    connection.setTimeout(GetParam());
    connection.setCaFile(certificates().caFile());
    connection.setProtocol(secureTLS);
  }
  bool blocking() const { return GetParam() != 0; }
  void connectTo(const TlsPeer& peer) {
    ASSERT_EQ(connection.Connect("localhost", peer.port(), "", 0), kOk);
    if (!blocking()) {
      ASSERT_TRUE(ConnectionProbe::runUntil([&] { return connection.State() != tcpConnecting; }));
    }
    ASSERT_EQ(connection.State(), tcpConnected);
  }
  // A peer that reads everything up to the client's end.
  std::unique_ptr<TlsPeer> receiver(Received* received) {
    return std::make_unique<TlsPeer>(peerWith(), [received](TlsPeerConnection& c, int) {
      if (c.startTls()) received->data = c.readToEnd(&received->closeNotify);
    });
  }
  // Sends all of data: one call when blocking, else as the Send events allow.
  void sendAll(const std::string& data) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
    size_t sent = 0;
    auto push = [&] {
      while (sent < data.size()) {
        int32_t count = 0;
        ASSERT_EQ(connection.Send(bytes + sent, data.size() - sent, false, &count), kOk);
        if (count == 0) return;
        sent += static_cast<size_t>(count);
      }
    };
    probe.whenSend = push;
    push();
    if (!blocking()) {
      ASSERT_TRUE(ConnectionProbe::runUntil([&] { return sent == data.size(); }));
    }
    EXPECT_EQ(sent, data.size());
  }
  // Receives until the peer's end (blocking: each call waits; else on the Receive events).
  std::string receiveAll() {
    std::string data;
    std::vector<uint8_t> buffer(65536);
    auto pull = [&] {
      for (;;) {
        int32_t count = 0;
        if (connection.Receive(buffer.data(), buffer.size(), &count) != kOk || count <= 0) return;
        data.append(reinterpret_cast<const char*>(buffer.data()), static_cast<size_t>(count));
      }
    };
    probe.whenReceive = pull;
    if (blocking())
      pull();
    else
      EXPECT_TRUE(ConnectionProbe::runUntil([&] { return connection.State() == tcpClosed; }));
    return data;
  }
  // Sends "stored" and closes; how the peer saw the end. With answer the peer sends its own
  // close_notify after the client's (nothing can end the TCP side before it in a two-way
  // shutdown, so looking for that end first is no race).
  Received storeAndClose(bool answer) {
    Received received;
    TlsPeer peer(peerWith(), [&](TlsPeerConnection& c, int) {
      if (!c.startTls()) return;
      received.data = c.readToEnd(&received.closeNotify);
      if (answer) {
        received.tcpEndBeforeAnswer = c.tcpEnded(100);
        c.closeNotify();
      }
      received.tcpEnd = c.tcpEnded(5000);
    });
    connectTo(peer);
    EXPECT_EQ(sendText(connection, "stored"), kOk);
    EXPECT_EQ(connection.Close(), kOk);
    waitClosed();
    peer.join();
    return received;
  }
  void waitClosed() {
    EXPECT_TRUE(ConnectionProbe::runUntil([&] { return connection.State() == tcpClosed; }));
  }

  SecureTcp connection;
  ConnectionProbe probe{connection};
};

TEST_P(TlsData, AnUploadArrivesWholeAndEndsWithCloseNotify) {
  Received received;
  auto peer = receiver(&received);
  connectTo(*peer);
  const std::string data = pattern(kSize);
  sendAll(data);
  ASSERT_EQ(connection.Close(), kOk);
  waitClosed();
  peer->join();
  EXPECT_TRUE(received.closeNotify);
  EXPECT_EQ(received.data.size(), data.size());
  EXPECT_TRUE(received.data == data);
  EXPECT_TRUE(probe.errors.empty());
}

// TLS must see every byte: the zero-copy file moves are refused and the bytes go through Send.
TEST_P(TlsData, ZeroCopyFileMovesAreRefusedUnderTls) {
  Received received;
  auto peer = receiver(&received);
  connectTo(*peer);
  EXPECT_FALSE(connection.MovesFiles());
  int64_t offset = 0;
  int32_t count = 0;
  EXPECT_EQ(connection.SendFromFile(0, &offset, 100, &count), makeError(mrOptionNotSupported));
  EXPECT_EQ(connection.ReceiveToFile(1, 100, &count), makeError(mrOptionNotSupported));
  EXPECT_EQ(count, 0);
  const std::string data = pattern(5000);
  sendAll(data);
  ASSERT_EQ(connection.Close(), kOk);
  waitClosed();
  peer->join();
  EXPECT_TRUE(received.data == data);
}

TEST_P(TlsData, ADownloadArrivesWholeAndThePeersCloseNotifyIsAnswered) {
  const std::string data = pattern(kSize);
  Received answer;
  TlsPeer peer(peerWith(), [&](TlsPeerConnection& c, int) {
    if (!c.startTls()) return;
    c.write(data);
    c.closeNotify();
    c.readToEnd(&answer.closeNotify);
  });
  connectTo(peer);
  std::string got = receiveAll();
  peer.join();
  EXPECT_EQ(got.size(), data.size());
  EXPECT_TRUE(got == data);
  EXPECT_TRUE(answer.closeNotify);
  EXPECT_TRUE(probe.errors.empty());
}

TEST_P(TlsData, AnEndWithoutCloseNotifyIsAnError) {
  const std::string data = pattern(100000);
  TlsPeer peer(peerWith(), [&](TlsPeerConnection& c, int) {
    if (c.startTls()) c.write(data);
  });
  connectTo(peer);
  std::string got = receiveAll();
  peer.join();
  EXPECT_TRUE(got == data);
  ASSERT_EQ(probe.errors.size(), 1u);
  EXPECT_EQ(probe.errors[0], mrConnectionReset);
  EXPECT_NE(probe.descriptions[0].find("without TLS close_notify"), std::string::npos);
}

TEST_P(TlsData, AbortSendsNoCloseNotify) {
  Received received;
  auto peer = receiver(&received);
  connectTo(*peer);
  ASSERT_EQ(sendText(connection, "partial upload"), kOk);
  ASSERT_EQ(connection.Abort(), kOk);
  peer->join();
  EXPECT_FALSE(received.closeNotify);
}

TEST_P(TlsData, CloseEndsTheTcpSideRightAfterCloseNotify) {
  Received received = storeAndClose(false);
  EXPECT_EQ(received.data, "stored");
  EXPECT_TRUE(received.closeNotify);
  EXPECT_TRUE(received.tcpEnd);
}

TEST_P(TlsData, UseSslShutdownKeepsTheTcpSideOpenForThePeersCloseNotify) {
  connection.setUseSslShutdown(true);
  Received received = storeAndClose(true);
  EXPECT_EQ(received.data, "stored");
  EXPECT_TRUE(received.closeNotify);
  EXPECT_FALSE(received.tcpEndBeforeAnswer);
  EXPECT_TRUE(received.tcpEnd);
  EXPECT_TRUE(probe.errors.empty());
}

TEST_P(TlsData, UrgentBytesTravelInBand) {
  std::string line;
  TlsPeer peer(peerWith(), [&](TlsPeerConnection& c, int) {
    if (c.startTls()) line = c.readLine();
  });
  connectTo(peer);
  const uint8_t synch[] = {255, 242};
  int32_t count = 0;
  ASSERT_EQ(connection.Send(synch, sizeof synch, true, &count), kOk);
  EXPECT_EQ(count, 2);
  ASSERT_EQ(sendText(connection, "ABOR\r\n"), kOk);
  peer.join();
  EXPECT_EQ(line, "\xff\xf2"
                  "ABOR\r\n");
  connection.Close();
}

TEST_P(TlsData, TheTraceShowsThePlaintextWithThePasswordMasked) {
  std::vector<std::string> traced;
  connection.setTraceCallback([&](const std::string& line) { traced.push_back(line); });
  TlsPeer peer(peerWith(), [&](TlsPeerConnection& c, int) {
    if (!c.startTls()) return;
    c.write("220 secure\r\n");
    c.write(c.readLine().substr(0, 4) == "PASS" ? "230 in\r\n" : "500 what\r\n");
    bool closeNotify = false;
    c.readToEnd(&closeNotify);
  });
  connectTo(peer);
  EXPECT_EQ(awaitLine(connection), "220 secure\r\n");
  ASSERT_EQ(sendText(connection, "PASS s3cret\r\n"), kOk);
  EXPECT_EQ(awaitLine(connection), "230 in\r\n");
  connection.Close();
  peer.join();
  EXPECT_EQ(traced, (std::vector<std::string>{"< 220 secure", "> PASS ****", "< 230 in"}));
}

INSTANTIATE_TEST_SUITE_P(Tls, TlsData, ::testing::Values(3000, 0), [](const auto& info) {
  return info.param == 0 ? std::string("EventDriven") : std::string("Blocking");
});

} // namespace
} // namespace kivo::transport
