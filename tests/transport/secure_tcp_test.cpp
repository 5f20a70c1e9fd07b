// SecureTcp over real loopback sockets against small scripted peers: blocking and
// event-driven connect, send and receive, line reads, closing, failures and urgent data.
#include "transport/ConnectionProbe.h"
#include "transport/LoopbackPeer.h"

#include "transport/MessageTable.h"
#include "transport/SecureTcp.h"

#include <kivoftp/Constants.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace kivo::transport {
namespace {

using kivo::testing::ConnectionProbe;
using kivo::testing::LoopbackPeer;

constexpr int32_t kTimeout = 3000;

std::string text(const std::vector<uint8_t>& bytes) {
  return {bytes.begin(), bytes.end()};
}

Status sendText(SecureTcp& connection, const std::string& data, int32_t* count = nullptr) {
  int32_t ignored = 0;
  return connection.Send(reinterpret_cast<const uint8_t*>(data.data()), data.size(), false,
                         count ? count : &ignored);
}

std::string readLine(SecureTcp& connection, Status* status = nullptr) {
  std::vector<uint8_t> line;
  int32_t count = 0;
  Status result = connection.ReceiveLine(&line, "\n", &count);
  if (status) *status = result;
  return text(line);
}

void pause() {
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
}

// A pattern whose bytes depend on their position, so lost or reordered data shows.
std::string pattern(size_t size) {
  std::string data(size, '\0');
  for (size_t i = 0; i < size; ++i)
    data[i] = static_cast<char>((i * 131 + i / 7919) & 0xFF);
  return data;
}

class Blocking : public ::testing::Test {
protected:
  Blocking() { connection.setTimeout(kTimeout); }
  SecureTcp connection;
  ConnectionProbe probe{connection};
};

TEST_F(Blocking, ConnectSendAndReceiveALine) {
  LoopbackPeer peer([](int client) {
    if (kivo::testing::receiveLine(client) == "hello\r\n") kivo::testing::sendAll(client, "ok\r\n");
  });
  ASSERT_EQ(connection.Connect("127.0.0.1", peer.port(), "", 0), kOk);
  EXPECT_EQ(connection.State(), tcpConnected);
  EXPECT_EQ(connection.RemoteAddress(), "127.0.0.1");
  EXPECT_EQ(connection.RemotePort(), peer.port());
  EXPECT_EQ(connection.LocalAddress(), "127.0.0.1");
  EXPECT_GT(connection.LocalPort(), 0);
  int32_t count = 0;
  ASSERT_EQ(sendText(connection, "hello\r\n", &count), kOk);
  EXPECT_EQ(count, 7);
  std::vector<uint8_t> line;
  ASSERT_EQ(connection.ReceiveLine(&line, "\n", &count), kOk);
  EXPECT_EQ(text(line), "ok\r\n");
  EXPECT_EQ(count, 4);
  ASSERT_TRUE(ConnectionProbe::runUntil(
      [&] { return !probe.states.empty() && probe.states.back() == tcpConnected; }));
}

TEST_F(Blocking, ResolvesLocalhost) {
  LoopbackPeer peer([](int client) { kivo::testing::sendAll(client, "220 hi\r\n"); });
  ASSERT_EQ(connection.Connect("localhost", peer.port(), "", 0), kOk);
  EXPECT_EQ(connection.RemoteAddress(), "127.0.0.1");
  EXPECT_EQ(readLine(connection), "220 hi\r\n");
}

TEST_F(Blocking, BindsTheGivenLocalAddress) {
  LoopbackPeer peer([](int client) { kivo::testing::sendAll(client, "x\n"); });
  ASSERT_EQ(connection.Connect("127.0.0.1", peer.port(), "127.0.0.2", 0), kOk);
  EXPECT_EQ(connection.LocalAddress(), "127.0.0.2");
}

struct LineCase {
  const char* name;
  std::vector<std::string> pieces; // sent by the peer with a pause between them
  std::vector<std::string> lines;  // expected from consecutive line reads
};

class LineReads : public Blocking, public ::testing::WithParamInterface<LineCase> {};

TEST_P(LineReads, YieldEachLineWithItsTerminator) {
  const LineCase& c = GetParam();
  LoopbackPeer peer([&c](int client) {
    for (const std::string& piece : c.pieces) {
      kivo::testing::sendAll(client, piece);
      pause();
    }
    kivo::testing::receiveUntilClose(client);
  });
  ASSERT_EQ(connection.Connect("127.0.0.1", peer.port(), "", 0), kOk);
  for (const std::string& expected : c.lines) {
    Status status = kOk;
    EXPECT_EQ(readLine(connection, &status), expected);
    EXPECT_EQ(status, kOk);
  }
  connection.Abort();
}

INSTANTIATE_TEST_SUITE_P(
    Pieces, LineReads,
    ::testing::Values(
        LineCase{"OneLinePerPacket", {"220 a\r\n", "230 b\r\n"}, {"220 a\r\n", "230 b\r\n"}},
        LineCase{"SeveralLinesInOnePacket",
                 {"220-a\r\n220-b\r\n220 c\r\n"},
                 {"220-a\r\n", "220-b\r\n", "220 c\r\n"}},
        LineCase{"LineSplitAcrossPackets", {"22", "0 we", "lcome\r", "\n"}, {"220 welcome\r\n"}},
        LineCase{"LinesStraddlingPackets",
                 {"150 go\r\n226 do", "ne\r\n"},
                 {"150 go\r\n", "226 done\r\n"}},
        LineCase{"BareLineFeed", {"200 ok\n"}, {"200 ok\n"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Blocking, LineOfExactlyTheLimitIsAccepted) {
  std::string longest(SecureTcp::maxLineLength - 1, 'a');
  longest += '\n';
  LoopbackPeer peer([&](int client) {
    kivo::testing::sendAll(client, longest);
    kivo::testing::receiveUntilClose(client);
  });
  ASSERT_EQ(connection.Connect("127.0.0.1", peer.port(), "", 0), kOk);
  Status status = kOk;
  EXPECT_EQ(readLine(connection, &status).size(), longest.size());
  EXPECT_EQ(status, kOk);
  connection.Abort();
}

TEST_F(Blocking, LineLongerThanTheLimitFailsWithProtocolError) {
  std::string tooLong(SecureTcp::maxLineLength + 10, 'a');
  LoopbackPeer peer([&](int client) {
    kivo::testing::sendAll(client, tooLong + "\r\n");
    kivo::testing::receiveUntilClose(client);
  });
  ASSERT_EQ(connection.Connect("127.0.0.1", peer.port(), "", 0), kOk);
  Status status = kOk;
  readLine(connection, &status);
  EXPECT_EQ(status, makeError(mrProtocol));
  EXPECT_EQ(probe.errors, std::vector<int32_t>{mrProtocol});
  connection.Abort();
}

TEST_F(Blocking, PeerCloseMidLineFailsTheLineRead) {
  LoopbackPeer peer([](int client) { kivo::testing::sendAll(client, "220 partial"); });
  ASSERT_EQ(connection.Connect("127.0.0.1", peer.port(), "", 0), kOk);
  Status status = kOk;
  readLine(connection, &status);
  EXPECT_EQ(status, makeError(mrConnectionReset));
  EXPECT_EQ(connection.State(), tcpClosed);
  EXPECT_EQ(probe.errors, std::vector<int32_t>{mrConnectionReset});
}

TEST_F(Blocking, LinesThatArrivedBeforeThePeerClosedAreStillRead) {
  LoopbackPeer peer([](int client) { kivo::testing::sendAll(client, "221-bye\r\n221 bye\r\n"); });
  ASSERT_EQ(connection.Connect("127.0.0.1", peer.port(), "", 0), kOk);
  peer.join();
  EXPECT_EQ(readLine(connection), "221-bye\r\n");
  EXPECT_EQ(readLine(connection), "221 bye\r\n");
  Status status = kOk;
  readLine(connection, &status);
  EXPECT_EQ(status, makeError(mrConnectionReset));
  EXPECT_EQ(connection.State(), tcpClosed);
}

TEST_F(Blocking, ReceiveReadsEverythingThenReportsTheCloseWithCountZero) {
  const std::string data = pattern(300000);
  LoopbackPeer peer([&](int client) { kivo::testing::sendAll(client, data); });
  ASSERT_EQ(connection.Connect("127.0.0.1", peer.port(), "", 0), kOk);
  std::string received;
  std::vector<uint8_t> buffer(65536);
  for (int calls = 0; calls < 10000; ++calls) {
    int32_t count = -1;
    ASSERT_EQ(connection.Receive(buffer.data(), buffer.size(), &count), kOk);
    if (count == 0) break;
    received.append(buffer.begin(), buffer.begin() + count);
  }
  EXPECT_EQ(received, data);
  EXPECT_EQ(connection.State(), tcpClosed);
}

TEST_F(Blocking, SilentPeerMakesReadsTimeOut) {
  std::atomic<bool> done{false};
  LoopbackPeer peer([&](int) {
    while (!done)
      pause();
  });
  connection.setTimeout(150);
  ASSERT_EQ(connection.Connect("127.0.0.1", peer.port(), "", 0), kOk);
  Status status = kOk;
  readLine(connection, &status);
  EXPECT_EQ(status, makeError(mrTimeout));
  uint8_t buffer[16];
  int32_t count = -1;
  EXPECT_EQ(connection.Receive(buffer, sizeof buffer, &count), makeError(mrTimeout));
  EXPECT_EQ(count, 0);
  EXPECT_EQ(probe.errors, (std::vector<int32_t>{mrTimeout, mrTimeout}));
  EXPECT_EQ(probe.descriptions.front(), messageText(mrTimeout).value());
  done = true;
}

TEST_F(Blocking, SendToAPeerThatDoesNotReadTimesOut) {
  std::atomic<bool> done{false};
  LoopbackPeer peer([&](int) {
    while (!done)
      pause();
  });
  connection.setTimeout(300);
  ASSERT_EQ(connection.Connect("127.0.0.1", peer.port(), "", 0), kOk);
  std::vector<uint8_t> big(64 << 20, 'x');
  int32_t count = 0;
  EXPECT_EQ(connection.Send(big.data(), big.size(), false, &count), makeError(mrTimeout));
  EXPECT_GT(count, 0);
  EXPECT_LT(static_cast<size_t>(count), big.size());
  done = true;
  connection.Abort();
}

TEST_F(Blocking, LargeSendArrivesComplete) {
  const std::string data = pattern(8 << 20);
  std::string received;
  LoopbackPeer peer([&](int client) { received = kivo::testing::receiveUntilClose(client); });
  ASSERT_EQ(connection.Connect("127.0.0.1", peer.port(), "", 0), kOk);
  int32_t count = 0;
  ASSERT_EQ(sendText(connection, data, &count), kOk);
  EXPECT_EQ(static_cast<size_t>(count), data.size());
  EXPECT_EQ(connection.Close(), kOk);
  peer.join();
  EXPECT_EQ(received, data);
  ASSERT_TRUE(ConnectionProbe::runUntil([&] { return connection.State() == tcpClosed; }));
}

TEST_F(Blocking, SendsStringsAndByteArraysGivenAsVariants) {
  std::string received;
  LoopbackPeer peer([&](int client) { received = kivo::testing::receiveUntilClose(client); });
  ASSERT_EQ(connection.Connect("127.0.0.1", peer.port(), "", 0), kOk);
  int32_t count = 0;
  ASSERT_EQ(connection.Send(Variant("CWD dir\r\n"), 0, false, &count), kOk);
  EXPECT_EQ(count, 9);
  ASSERT_EQ(connection.Send(Variant(ByteArray{'N', 'O', 'O', 'P', '\r', '\n'}), 0, false, &count),
            kOk);
  EXPECT_EQ(count, 6);
  EXPECT_EQ(connection.Send(Variant(int32_t{7}), 0, false, &count), makeError(mrInvalidParam1));
  EXPECT_EQ(count, 0);
  connection.Close();
  peer.join();
  EXPECT_EQ(received, "CWD dir\r\nNOOP\r\n");
}

TEST_F(Blocking, UrgentSendArrivesAsOutOfBandData) {
  std::atomic<int> urgentByte{-1};
  std::string inline_;
  LoopbackPeer peer([&](int client) {
    if (!kivo::testing::waitReadable(client, 5000, true)) return;
    uint8_t c = 0;
    if (::recv(client, &c, 1, MSG_OOB) == 1) urgentByte = c;
    inline_ = kivo::testing::receiveUntilClose(client);
  });
  ASSERT_EQ(connection.Connect("127.0.0.1", peer.port(), "", 0), kOk);
  const uint8_t interrupt[] = {255, 244};
  const uint8_t synch[] = {255, 242};
  int32_t count = 0;
  ASSERT_EQ(connection.Send(interrupt, sizeof interrupt, false, &count), kOk);
  ASSERT_EQ(connection.Send(synch, sizeof synch, true, &count), kOk);
  EXPECT_EQ(count, 2);
  ASSERT_EQ(sendText(connection, "ABOR\r\n"), kOk);
  connection.Close();
  peer.join();
  EXPECT_EQ(urgentByte.load(), 242);
  EXPECT_EQ(inline_, "\xff\xf4\xff"
                     "ABOR\r\n");
}

TEST_F(Blocking, AbortResetsTheConnectionAtOnce) {
  std::atomic<bool> reset{false};
  LoopbackPeer peer([&](int client) {
    kivo::testing::waitReadable(client, 5000);
    char c;
    reset = ::recv(client, &c, 1, 0) < 0 && errno == ECONNRESET;
  });
  ASSERT_EQ(connection.Connect("127.0.0.1", peer.port(), "", 0), kOk);
  EXPECT_EQ(connection.Abort(), kOk);
  EXPECT_EQ(connection.State(), tcpClosed);
  peer.join();
  EXPECT_TRUE(reset);
}

TEST_F(Blocking, ConnectionRefused) {
  EXPECT_EQ(connection.Connect("127.0.0.1", kivo::testing::unusedPort(), "", 0),
            makeError(mrConnectionRefused));
  EXPECT_EQ(connection.State(), tcpClosed);
  EXPECT_EQ(probe.errors, std::vector<int32_t>{mrConnectionRefused});
  EXPECT_EQ(probe.descriptions.front(), messageText(mrConnectionRefused).value());
}

TEST_F(Blocking, UnresolvableHost) {
  EXPECT_EQ(connection.Connect("no-such-host.invalid", 21, "", 0), makeError(mrHostNotFound));
  EXPECT_EQ(connection.State(), tcpClosed);
  EXPECT_EQ(probe.errors, std::vector<int32_t>{mrHostNotFound});
}

TEST_F(Blocking, InvalidArgumentsFailBeforeAnythingHappens) {
  EXPECT_EQ(connection.Connect("", 21, "", 0), makeError(mrInvalidParam1));
  EXPECT_EQ(connection.Connect("127.0.0.1", 0, "", 0), makeError(mrInvalidParam2));
  EXPECT_EQ(connection.Connect("127.0.0.1", 21, "not an address", 0), makeError(mrInvalidParam3));
  EXPECT_EQ(connection.State(), tcpClosed);
}

TEST_F(Blocking, OperationsOnAClosedConnectionFailWithNotConnected) {
  int32_t count = -1;
  EXPECT_EQ(sendText(connection, "NOOP\r\n", &count), makeError(mrNotConnected));
  EXPECT_EQ(count, 0);
  Status status = kOk;
  readLine(connection, &status);
  EXPECT_EQ(status, makeError(mrNotConnected));
}

TEST_F(Blocking, ConnectWhileConnectedFails) {
  LoopbackPeer peer([](int client) { kivo::testing::receiveUntilClose(client); });
  ASSERT_EQ(connection.Connect("127.0.0.1", peer.port(), "", 0), kOk);
  EXPECT_EQ(connection.Connect("127.0.0.1", peer.port(), "", 0), makeError(mrConnected));
  connection.Abort();
}

TEST_F(Blocking, ReenteringABlockingReadFromAnEventFailsWithBlocked) {
  LoopbackPeer peer([](int client) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    kivo::testing::sendAll(client, "220 late\r\n");
    kivo::testing::receiveUntilClose(client);
  });
  ASSERT_EQ(connection.Connect("127.0.0.1", peer.port(), "", 0), kOk);
  Status nested = kOk;
  EventLoop& loop = EventLoop::current();
  uint32_t timer = loop.startTimer(20, [&](uint32_t id) {
    loop.killTimer(id);
    readLine(connection, &nested);
  });
  EXPECT_EQ(readLine(connection), "220 late\r\n");
  loop.killTimer(timer);
  EXPECT_EQ(nested, makeError(mrBlocked));
  connection.Abort();
}

TEST_F(Blocking, AdoptsAnAcceptedSocket) {
  int port = 0;
  int listener = kivo::testing::listenOn("127.0.0.1", &port);
  int client = kivo::testing::connectTo(port);
  int accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(accepted, 0);
  ASSERT_EQ(connection.setHandle(accepted), kOk);
  EXPECT_EQ(connection.State(), tcpConnected);
  EXPECT_EQ(connection.LocalPort(), port);
  ASSERT_EQ(sendText(connection, "data"), kOk);
  connection.Close();
  EXPECT_EQ(kivo::testing::receiveUntilClose(client), "data");
  ::close(client);
  ::close(listener);
}

TEST_F(Blocking, ProtocolIsKeptForTheNextConnection) {
  EXPECT_EQ(connection.Protocol(), secureNone);
  ASSERT_EQ(connection.setProtocol(secureTLS), kOk);
  EXPECT_EQ(connection.Protocol(), secureTLS);
  EXPECT_EQ(connection.setProtocol(9), makeError(mrInvalidParam1));
  EXPECT_EQ(connection.Protocol(), secureTLS);
  ASSERT_EQ(connection.setProtocol(secureNone), kOk);
  LoopbackPeer peer([](int client) {
    if (kivo::testing::receiveLine(client) == "clear\r\n") kivo::testing::sendAll(client, "ok\r\n");
  });
  ASSERT_EQ(connection.Connect("127.0.0.1", peer.port(), "", 0), kOk);
  ASSERT_EQ(sendText(connection, "clear\r\n"), kOk);
  EXPECT_EQ(readLine(connection), "ok\r\n");
  EXPECT_EQ(connection.setProtocol(secureNone), kOk);
  connection.Abort();
}

class EventDriven : public ::testing::Test {
protected:
  EventDriven() { connection.setTimeout(0); }
  SecureTcp connection;
  ConnectionProbe probe{connection};
};

TEST_F(EventDriven, ConnectReportsConnectingThenConnectedAndCloseWaitsForThePeer) {
  std::atomic<bool> sawClose{false};
  std::atomic<bool> mayClose{false};
  LoopbackPeer peer([&](int client) {
    kivo::testing::receiveUntilClose(client);
    sawClose = true;
    while (!mayClose)
      pause();
  });
  ASSERT_EQ(connection.Connect("localhost", peer.port(), "", 0), kOk);
  EXPECT_EQ(connection.State(), tcpConnecting);
  ASSERT_TRUE(ConnectionProbe::runUntil(
      [&] { return !probe.states.empty() && probe.states.back() == tcpConnected; }));
  connection.Close();
  ASSERT_TRUE(ConnectionProbe::runUntil([&] { return sawClose.load(); }));
  EXPECT_EQ(connection.State(), tcpClosing);
  mayClose = true;
  ASSERT_TRUE(ConnectionProbe::runUntil([&] { return connection.State() == tcpClosed; }));
  ASSERT_TRUE(ConnectionProbe::runUntil(
      [&] { return !probe.states.empty() && probe.states.back() == tcpClosed; }));
}

TEST_F(EventDriven, RefusedConnectIsReportedByEvents) {
  ASSERT_EQ(connection.Connect("127.0.0.1", kivo::testing::unusedPort(), "", 0), kOk);
  ASSERT_TRUE(ConnectionProbe::runUntil([&] { return !probe.errors.empty(); }));
  EXPECT_EQ(probe.errors, std::vector<int32_t>{mrConnectionRefused});
  EXPECT_EQ(connection.State(), tcpClosed);
  ASSERT_TRUE(ConnectionProbe::runUntil(
      [&] { return !probe.states.empty() && probe.states.back() == tcpClosed; }));
}

// Bytes are handled in the loop turn that finds them readable, not one turn later: with many
// connections on one thread every extra turn delays every reply.
TEST_F(EventDriven, ReceiveIsRaisedInTheTurnTheBytesArrive) {
  std::atomic<bool> maySend{false};
  std::atomic<bool> sent{false};
  LoopbackPeer peer([&](int client) {
    while (!maySend)
      pause();
    kivo::testing::sendAll(client, "220 ready\r\n");
    sent = true;
    kivo::testing::receiveUntilClose(client);
  });
  ASSERT_EQ(connection.Connect("127.0.0.1", peer.port(), "", 0), kOk);
  ASSERT_TRUE(ConnectionProbe::runUntil(
      [&] { return !probe.states.empty() && probe.states.back() == tcpConnected; }));
  for (int turn = 0; turn < 3; ++turn) // what the connect left posted
    EventLoop::current().runOnce(0);
  const int before = probe.receives;
  maySend = true;
  while (!sent)
    pause();
  EventLoop::current().runOnce(1000);
  EXPECT_GT(probe.receives, before);
  connection.Abort();
}

TEST_F(EventDriven, ReceiveIsRaisedAgainForEachBufferedLine) {
  LoopbackPeer peer([](int client) {
    kivo::testing::sendAll(client, "220-one\r\n220-two\r\n220 three\r\n");
    kivo::testing::receiveUntilClose(client);
  });
  std::vector<std::string> lines;
  probe.whenReceive = [&] {
    std::vector<uint8_t> line;
    int32_t count = 0;
    if (connection.ReceiveLine(&line, "\n", &count) == kOk && count > 0)
      lines.push_back(text(line));
  };
  ASSERT_EQ(connection.Connect("127.0.0.1", peer.port(), "", 0), kOk);
  ASSERT_TRUE(ConnectionProbe::runUntil([&] { return lines.size() == 3; }));
  EXPECT_EQ(lines, (std::vector<std::string>{"220-one\r\n", "220-two\r\n", "220 three\r\n"}));
  connection.Abort();
}

TEST_F(EventDriven, LineReadWaitsForTheRestOfALine) {
  std::atomic<bool> sendRest{false};
  LoopbackPeer peer([&](int client) {
    kivo::testing::sendAll(client, "220 wel");
    while (!sendRest)
      pause();
    kivo::testing::sendAll(client, "come\r\n");
    kivo::testing::receiveUntilClose(client);
  });
  std::vector<int32_t> counts;
  std::string got;
  probe.whenReceive = [&] {
    std::vector<uint8_t> line;
    int32_t count = -1;
    EXPECT_EQ(connection.ReceiveLine(&line, "\n", &count), kOk);
    counts.push_back(count);
    if (count > 0) got = text(line);
  };
  ASSERT_EQ(connection.Connect("127.0.0.1", peer.port(), "", 0), kOk);
  ASSERT_TRUE(ConnectionProbe::runUntil([&] { return !counts.empty(); }));
  EXPECT_EQ(counts.back(), 0);
  sendRest = true;
  ASSERT_TRUE(ConnectionProbe::runUntil([&] { return !got.empty(); }));
  EXPECT_EQ(got, "220 welcome\r\n");
  connection.Abort();
}

TEST_F(EventDriven, SendEventsPumpALargeUploadThatArrivesComplete) {
  const std::string data = pattern(6 << 20);
  std::string received;
  LoopbackPeer peer([&](int client) { received = kivo::testing::receiveUntilClose(client); });
  size_t offset = 0;
  auto pump = [&] {
    if (connection.State() != tcpConnected) return;
    if (offset == data.size()) return;
    size_t size = std::min<size_t>(16354, data.size() - offset);
    int32_t count = 0;
    ASSERT_EQ(sendText(connection, data.substr(offset, size), &count), kOk);
    offset += static_cast<size_t>(count);
    if (offset == data.size()) connection.Close();
  };
  probe.whenSend = pump;
  ASSERT_EQ(connection.Connect("127.0.0.1", peer.port(), "", 0), kOk);
  ASSERT_TRUE(ConnectionProbe::runUntil([&] { return connection.State() == tcpConnected; }));
  pump();
  ASSERT_TRUE(ConnectionProbe::runUntil([&] { return connection.State() == tcpClosed; }));
  peer.join();
  EXPECT_EQ(received.size(), data.size());
  EXPECT_EQ(received, data);
}

TEST_F(EventDriven, ReceiveWithoutDataReturnsCountZero) {
  std::atomic<bool> done{false};
  LoopbackPeer peer([&](int) {
    while (!done)
      pause();
  });
  ASSERT_EQ(connection.Connect("127.0.0.1", peer.port(), "", 0), kOk);
  ASSERT_TRUE(ConnectionProbe::runUntil([&] { return connection.State() == tcpConnected; }));
  uint8_t buffer[64];
  int32_t count = -1;
  EXPECT_EQ(connection.Receive(buffer, sizeof buffer, &count), kOk);
  EXPECT_EQ(count, 0);
  std::vector<uint8_t> line;
  EXPECT_EQ(connection.ReceiveLine(&line, "\n", &count), kOk);
  EXPECT_EQ(count, 0);
  done = true;
  connection.Abort();
}

TEST_F(EventDriven, PeerCloseEndsTheDownloadWithStateClosed) {
  const std::string data = pattern(500000);
  LoopbackPeer peer([&](int client) { kivo::testing::sendAll(client, data); });
  std::string received;
  probe.whenReceive = [&] {
    std::vector<uint8_t> buffer(65536);
    int32_t count = 0;
    if (connection.Receive(buffer.data(), buffer.size(), &count) == kOk)
      received.append(buffer.begin(), buffer.begin() + count);
  };
  ASSERT_EQ(connection.Connect("127.0.0.1", peer.port(), "", 0), kOk);
  ASSERT_TRUE(ConnectionProbe::runUntil([&] { return connection.State() == tcpClosed; }));
  ASSERT_TRUE(ConnectionProbe::runUntil(
      [&] { return !probe.states.empty() && probe.states.back() == tcpClosed; }));
  EXPECT_EQ(received, data);
}

// How a graceful close ended: clean only when the peer ends its side after ours. A reset on
// the way (raised as an Error event), a peer that ended first, or the close wait running out
// make it not clean.
enum class PeerEnd { ClosesAfterOurs, ResetsAfterOurs, EndedFirst, NeverEnds };

struct CloseCase {
  const char* name;
  PeerEnd end;
  bool clean;
  std::vector<int32_t> errors;
};

class GracefulClose : public EventDriven, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(GracefulClose, TellsHowThePeerEnded) {
  const CloseCase& c = GetParam();
  std::atomic<bool> release{false};
  LoopbackPeer peer([&](int client) {
    if (c.end == PeerEnd::EndedFirst) {
      ::shutdown(client, SHUT_WR);
      kivo::testing::receiveUntilClose(client);
      return;
    }
    kivo::testing::receiveUntilClose(client);
    if (c.end == PeerEnd::ResetsAfterOurs) {
      linger reset{1, 0};
      ::setsockopt(client, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    }
    while (c.end == PeerEnd::NeverEnds && !release)
      pause();
  });
  ASSERT_EQ(connection.Connect("127.0.0.1", peer.port(), "", 0), kOk);
  ASSERT_TRUE(ConnectionProbe::runUntil([&] { return connection.State() == tcpConnected; }));
  ASSERT_EQ(sendText(connection, pattern(100000)), kOk);
  if (c.end == PeerEnd::EndedFirst) {
    // The peer's end is there before ours goes out.
    pause();
    EventLoop::current().runOnce(0);
  }
  connection.setCloseWait(c.end == PeerEnd::NeverEnds ? 200 : 0);
  connection.Close();
  ASSERT_TRUE(ConnectionProbe::runUntil([&] { return connection.State() == tcpClosed; }));
  release = true;
  EXPECT_EQ(connection.ClosedCleanly(), c.clean);
  EXPECT_EQ(probe.errors, c.errors);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, GracefulClose,
    ::testing::Values(
        CloseCase{"peerClosesAfterOurs", PeerEnd::ClosesAfterOurs, true, {}},
        CloseCase{"peerResetsAfterOurs", PeerEnd::ResetsAfterOurs, false, {mrConnectionReset}},
        CloseCase{"peerEndedFirst", PeerEnd::EndedFirst, false, {}},
        CloseCase{"peerNeverEnds", PeerEnd::NeverEnds, false, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EventDriven, LastReceivedIsTheTimeTheLastBytesCame) {
  std::atomic<bool> second{false};
  LoopbackPeer peer([&](int client) {
    kivo::testing::sendAll(client, "first");
    while (!second)
      pause();
    kivo::testing::sendAll(client, "second");
    kivo::testing::receiveUntilClose(client);
  });
  EXPECT_EQ(connection.LastReceived(), std::chrono::steady_clock::time_point{});
  ASSERT_EQ(connection.Connect("127.0.0.1", peer.port(), "", 0), kOk);
  ASSERT_TRUE(ConnectionProbe::runUntil([&] { return probe.receives > 0; }));
  uint8_t buffer[64];
  int32_t count = 0;
  ASSERT_EQ(connection.Receive(buffer, sizeof buffer, &count), kOk);
  const auto first = connection.LastReceived();
  EXPECT_NE(first, std::chrono::steady_clock::time_point{});
  pause();
  connection.Receive(buffer, sizeof buffer, &count);
  EXPECT_EQ(connection.LastReceived(), first) << "a read that finds nothing changes nothing";
  second = true;
  ASSERT_TRUE(ConnectionProbe::runUntil([&] {
    connection.Receive(buffer, sizeof buffer, &count);
    return count > 0;
  }));
  EXPECT_GE(connection.LastReceived() - first, std::chrono::milliseconds(30));
  connection.Abort();
}

} // namespace
} // namespace kivo::transport
