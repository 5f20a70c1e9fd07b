// Blocking reads against a peer that answers at once: work the thread's loop holds (a due
// timer, a posted task, another connection's data) is served within the next few round trips,
// however quickly each answer arrives, for line reads and plain byte reads alike.
#include "transport/ConnectionProbe.h"
#include "transport/LoopbackPeer.h"

#include "transport/SecureTcp.h"

#include <kivoftp/Constants.h>

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <thread>

namespace kivo::transport {
namespace {

using kivo::testing::ConnectionProbe;
using kivo::testing::LoopbackPeer;

constexpr int32_t kTimeout = 3000;
// Round trips in which pending work must get its turn: a blocking read serves the loop whenever
// it finds no answer yet, which happens in nearly every round trip.
constexpr int kRoundTrips = 3;

Status sendText(SecureTcp& connection, const std::string& data) {
  int32_t ignored = 0;
  return connection.Send(reinterpret_cast<const uint8_t*>(data.data()), data.size(), false,
                         &ignored);
}

// Answers every "ping\r\n" with "ok\r\n" as soon as it arrives (polling the socket without
// sleeping, so the answer comes within a few microseconds) until the client closes or 5 s pass.
void answerAtOnce(int client) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  std::string pending;
  while (std::chrono::steady_clock::now() < until) {
    char buffer[256];
    ssize_t got = ::recv(client, buffer, sizeof buffer, MSG_DONTWAIT);
    if (got == 0 || (got < 0 && errno != EAGAIN)) return;
    if (got < 0) continue;
    pending.append(buffer, static_cast<size_t>(got));
    for (size_t end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
      if (pending.compare(0, end + 1, "ping\r\n") != 0) return;
      pending.erase(0, end + 1);
      kivo::testing::sendAll(client, "ok\r\n");
    }
  }
}

enum class ReadKind { Line, Bytes };

class BusyRoundTrips : public ::testing::TestWithParam<ReadKind> {
protected:
  BusyRoundTrips() { connection.setTimeout(kTimeout); }

  // One command and its answer, read the way the parameter says.
  std::string roundTrip() {
    if (sendText(connection, "ping\r\n") != kOk) return "send failed";
    if (GetParam() == ReadKind::Line) {
      std::vector<uint8_t> line;
      int32_t count = 0;
      if (connection.ReceiveLine(&line, "\n", &count) != kOk) return "read failed";
      return {line.begin(), line.end()};
    }
    std::string answer;
    while (answer.size() < 4) {
      uint8_t buffer[4];
      int32_t count = 0;
      if (connection.Receive(buffer, 4 - answer.size(), &count) != kOk || count == 0)
        return "read failed";
      answer.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(count));
    }
    return answer;
  }

  // Runs kRoundTrips round trips, stopping early once served() holds; every answer must be
  // intact.
  bool servedWithinRoundTrips(const std::function<bool()>& served) {
    for (int i = 0; i < kRoundTrips && !served(); ++i) {
      std::string answer = roundTrip();
      EXPECT_EQ(answer, "ok\r\n");
      if (answer != "ok\r\n") return false;
    }
    return served();
  }

  LoopbackPeer peer{answerAtOnce}; // outlives the connection, whose close ends its script
  SecureTcp connection;
  ConnectionProbe probe{connection};
};

TEST_P(BusyRoundTrips, ATimerFallingDueFires) {
  ASSERT_EQ(connection.Connect("127.0.0.1", peer.port(), "", 0), kOk);
  ASSERT_EQ(roundTrip(), "ok\r\n");
  EventLoop& loop = EventLoop::current();
  bool fired = false;
  uint32_t timer = loop.startTimer(1, [&](uint32_t id) {
    loop.killTimer(id);
    fired = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(5)); // due now; the loop has not run
  EXPECT_TRUE(servedWithinRoundTrips([&] { return fired; }));
  loop.killTimer(timer);
}

TEST_P(BusyRoundTrips, ATaskPostedFromAnotherThreadRuns) {
  ASSERT_EQ(connection.Connect("127.0.0.1", peer.port(), "", 0), kOk);
  ASSERT_EQ(roundTrip(), "ok\r\n");
  bool ran = false;
  EventLoop& loop = EventLoop::current();
  std::thread poster([&loop, &ran] { loop.post([&ran] { ran = true; }); });
  poster.join();
  EXPECT_TRUE(servedWithinRoundTrips([&] { return ran; }));
}

TEST_P(BusyRoundTrips, AnotherConnectionsReceiveEventIsRaised) {
  std::atomic<bool> dataSent = false;
  LoopbackPeer otherPeer([&dataSent](int client) {
    if (kivo::testing::receiveLine(client) != "go\r\n") return;
    kivo::testing::sendAll(client, "data\r\n");
    dataSent = true;
    kivo::testing::receiveUntilClose(client);
  });
  ASSERT_EQ(connection.Connect("127.0.0.1", peer.port(), "", 0), kOk);
  SecureTcp other;
  ConnectionProbe otherProbe(other);
  other.setTimeout(kTimeout);
  ASSERT_EQ(other.Connect("127.0.0.1", otherPeer.port(), "", 0), kOk);
  other.setTimeout(0);
  ASSERT_EQ(roundTrip(), "ok\r\n");
  ASSERT_EQ(sendText(other, "go\r\n"), kOk);
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!dataSent && std::chrono::steady_clock::now() < until)
    std::this_thread::yield();
  ASSERT_TRUE(dataSent);
  EXPECT_TRUE(servedWithinRoundTrips([&] { return otherProbe.receives > 0; }));
  other.Abort();
}

INSTANTIATE_TEST_SUITE_P(Reads, BusyRoundTrips, ::testing::Values(ReadKind::Line, ReadKind::Bytes),
                         [](const ::testing::TestParamInfo<ReadKind>& info) {
                           return info.param == ReadKind::Line ? "LineReads" : "ByteReads";
                         });

} // namespace
} // namespace kivo::transport
