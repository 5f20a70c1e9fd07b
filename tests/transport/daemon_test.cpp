// Daemon over real loopback sockets: listening, the pending event, blocking and event-driven
// accept, refusal of peers other than the allowed one.
#include "transport/ConnectionProbe.h"
#include "transport/LoopbackPeer.h"

#include "transport/Daemon.h"

#include <kivoftp/Constants.h>

#include <gtest/gtest.h>

#include <thread>

namespace kivo::transport {
namespace {

using kivo::testing::ConnectionProbe;

class PendingCounter : public DaemonEvents {
public:
  void onConnectionPending() override { ++pending; }
  int pending = 0;
};

// Runs the loop until socket's peer has closed the connection; false when it has not.
bool closedByPeer(int socket) {
  if (!ConnectionProbe::runUntil([&] { return kivo::testing::waitReadable(socket, 0); }))
    return false;
  char c;
  return ::recv(socket, &c, 1, 0) <= 0;
}

TEST(DaemonListen, AnyPortGivesTheChosenPortAndABusyPortFails) {
  Daemon daemon;
  ASSERT_EQ(daemon.Listen(0, "127.0.0.1", 0), kOk);
  EXPECT_GT(daemon.LocalPort(), 0);
  Daemon second;
  EXPECT_EQ(second.Listen(daemon.LocalPort(), "127.0.0.1", 0), makeError(mrAddressInUse));
  EXPECT_EQ(second.Listen(0, "not an address", 0), makeError(mrInvalidParam2));
}

TEST(DaemonAccept, BlockingAcceptHandsOutAConnectedSocket) {
  Daemon daemon;
  daemon.setTimeout(3000);
  ASSERT_EQ(daemon.Listen(0, "", 0), kOk);
  int client = -1;
  std::thread connector([&] { client = kivo::testing::connectTo(daemon.LocalPort()); });
  int socket = -1;
  ASSERT_EQ(daemon.Accept(&socket), kOk);
  connector.join();
  ASSERT_GE(socket, 0);
  kivo::testing::sendAll(socket, "150 data");
  EXPECT_EQ(kivo::testing::receiveExactly(client, 8), "150 data");
  ::close(socket);
  ::close(client);
}

TEST(DaemonAccept, BlockingAcceptTimesOutWithoutAConnection) {
  Daemon daemon;
  daemon.setTimeout(100);
  ASSERT_EQ(daemon.Listen(0, "127.0.0.1", 0), kOk);
  int socket = 0;
  EXPECT_EQ(daemon.Accept(&socket), makeError(mrTimeout));
  EXPECT_EQ(socket, -1);
}

TEST(DaemonAccept, EventDrivenAcceptFollowsThePendingEvent) {
  Daemon daemon;
  daemon.setTimeout(0);
  PendingCounter counter;
  daemon.setEvents(&counter);
  ASSERT_EQ(daemon.Listen(0, "127.0.0.1", 0), kOk);
  int socket = 0;
  ASSERT_EQ(daemon.Accept(&socket), kOk);
  EXPECT_EQ(socket, -1);
  int client = kivo::testing::connectTo(daemon.LocalPort());
  ASSERT_TRUE(ConnectionProbe::runUntil([&] { return counter.pending > 0; }));
  ASSERT_EQ(daemon.Accept(&socket), kOk);
  EXPECT_GE(socket, 0);
  ::close(socket);
  ::close(client);
}

TEST(DaemonAccept, OnlyTheAllowedPeerIsAccepted) {
  Daemon daemon;
  daemon.setTimeout(0);
  PendingCounter counter;
  daemon.setEvents(&counter);
  daemon.setAllowedPeer("127.0.0.2");
  ASSERT_EQ(daemon.Listen(0, "", 0), kOk);
  int intruder = kivo::testing::connectTo(daemon.LocalPort(), "127.0.0.1");
  ASSERT_GE(intruder, 0);
  EXPECT_TRUE(closedByPeer(intruder));
  EXPECT_EQ(counter.pending, 0);
  int socket = 0;
  ASSERT_EQ(daemon.Accept(&socket), kOk);
  EXPECT_EQ(socket, -1);

  int wanted = kivo::testing::connectTo(daemon.LocalPort(), "127.0.0.2");
  ASSERT_TRUE(ConnectionProbe::runUntil([&] { return counter.pending > 0; }));
  ASSERT_EQ(daemon.Accept(&socket), kOk);
  ASSERT_GE(socket, 0);
  sockaddr_in peer{};
  socklen_t length = sizeof peer;
  getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &length);
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
  EXPECT_STREQ(text, "127.0.0.2");
  ::close(socket);
  ::close(wanted);
  ::close(intruder);
}

TEST(DaemonClose, StopsListening) {
  Daemon daemon;
  ASSERT_EQ(daemon.Listen(0, "127.0.0.1", 0), kOk);
  int port = daemon.LocalPort();
  EXPECT_EQ(daemon.Close(), kOk);
  EXPECT_EQ(kivo::testing::connectTo(port), -1);
  int socket = 0;
  EXPECT_EQ(daemon.Accept(&socket), makeError(mrNotConnected));
}

} // namespace
} // namespace kivo::transport
