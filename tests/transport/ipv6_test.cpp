// IPv6 in the transport: numeric address text of both families, the order in which a name's
// addresses are tried, connections and listeners on ::1, and the happy-eyeballs connect, shown
// with resolver answers given by the test: an address that never answers loses to the next one
// once its head start is over, a refused one hands over at once, and the losers are closed.
#include "support/ChildProcess.h"
#include "transport/ConnectionProbe.h"
#include "transport/LoopbackPeer.h"

#include "transport/ConnectSeam.h"
#include "transport/Daemon.h"
#include "transport/Resolver.h"
#include "transport/SecureTcp.h"
#include "transport/SocketAddress.h"

#include <kivoftp/Constants.h>

#include <gtest/gtest.h>

#include <dirent.h>

#include <optional>
#include <string>
#include <vector>

namespace kivo::transport {
namespace {

using kivo::testing::ConnectionProbe;
using kivo::testing::LoopbackPeer;

constexpr int32_t kTimeout = 3000;

#define REQUIRE_IPV6_LOOPBACK()                                                                    \
  if (!kivo::test::hasIpv6Loopback()) GTEST_SKIP() << "this machine has no IPv6 loopback ::1"

SocketAddress address(const std::string& text, uint16_t port) {
  SocketAddress parsed;
  EXPECT_TRUE(parseNumericAddress(text, port, &parsed)) << text;
  return parsed;
}

std::string readLine(SecureTcp& connection) {
  std::vector<uint8_t> line;
  int32_t count = 0;
  connection.ReceiveLine(&line, "\n", &count);
  return {line.begin(), line.end()};
}

LoopbackPeer::Script greeter(const std::string& greeting) {
  return [greeting](int client) {
    kivo::testing::sendAll(client, greeting);
    kivo::testing::receiveUntilClose(client);
  };
}

// The descriptors the process holds open.
int openDescriptors() {
  int count = 0;
  DIR* directory = ::opendir("/proc/self/fd");
  while (directory != nullptr && ::readdir(directory) != nullptr)
    ++count;
  if (directory != nullptr) ::closedir(directory);
  return count;
}

// Installs resolver answers for the test's thread, removed again at the end of the test.
class FakeResolver {
public:
  explicit FakeResolver(std::vector<SocketAddress> addresses) {
    setResolveOverride([addresses](const std::string& host, uint16_t) {
      return host == "dual.example" ? std::optional(addresses) : std::nullopt;
    });
  }
  ~FakeResolver() { setResolveOverride(nullptr); }
  FakeResolver(const FakeResolver&) = delete;
  FakeResolver& operator=(const FakeResolver&) = delete;
};

// A listener on 127.0.0.1 whose accept queue is full: connection attempts to it never answer.
class BlackHole {
public:
  BlackHole() {
    listener_ = kivo::testing::listenOn("127.0.0.1", &port_, 0);
    filler_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(static_cast<uint16_t>(port_));
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(filler_, reinterpret_cast<sockaddr*>(&target), sizeof target);
    kivo::testing::waitReadable(listener_, 2000); // the filler sits in the queue now
  }
  ~BlackHole() {
    ::close(filler_);
    ::close(listener_);
  }
  BlackHole(const BlackHole&) = delete;
  BlackHole& operator=(const BlackHole&) = delete;
  int port() const { return port_; }

private:
  int listener_ = -1;
  int filler_ = -1;
  int port_ = 0;
};

struct TextCase {
  const char* text;
  int family;       // AF_UNSPEC: not a numeric address
  const char* read; // the text the parsed address gives back
};

class NumericAddresses : public ::testing::TestWithParam<TextCase> {};

TEST_P(NumericAddresses, ParseIntoTheirFamilyAndReadBackAsNumericText) {
  const TextCase& c = GetParam();
  SocketAddress parsed;
  const bool numeric = parseNumericAddress(c.text, 2121, &parsed);
  EXPECT_EQ(numericAddressFamily(c.text), c.family);
  ASSERT_EQ(numeric, c.family != AF_UNSPEC);
  if (!numeric) return;
  EXPECT_EQ(parsed.family(), c.family);
  EXPECT_EQ(parsed.port(), 2121);
  EXPECT_EQ(parsed.text(), c.read);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, NumericAddresses,
    ::testing::Values(TextCase{"127.0.0.1", AF_INET, "127.0.0.1"}, TextCase{"::1", AF_INET6, "::1"},
                      TextCase{"2001:DB8:0:0::7", AF_INET6, "2001:db8::7"},
                      TextCase{"::ffff:192.0.2.9", AF_INET6, "192.0.2.9"},
                      TextCase{"127.1", AF_UNSPEC, ""}, TextCase{"0x7f.0.0.1", AF_UNSPEC, ""},
                      TextCase{"[::1]", AF_UNSPEC, ""}, TextCase{"localhost", AF_UNSPEC, ""},
                      TextCase{"1::2::3", AF_UNSPEC, ""}, TextCase{"", AF_UNSPEC, ""}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(Brackets, AreTakenOffAnIpv6LiteralOnly) {
  EXPECT_EQ(withoutBrackets("[::1]"), "::1");
  EXPECT_EQ(withoutBrackets("::1"), "::1");
  EXPECT_EQ(withoutBrackets("[x"), "[x");
  EXPECT_EQ(withoutBrackets("ftp.example.org"), "ftp.example.org");
}

struct OrderCase {
  std::vector<std::string> resolved;
  std::vector<std::string> tried;
};

class AddressOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(AddressOrder, AlternatesTheFamiliesStartingWithTheFirstAndDropsDuplicates) {
  std::vector<SocketAddress> resolved;
  for (const std::string& text : GetParam().resolved)
    resolved.push_back(address(text, 21));
  std::vector<std::string> tried;
  for (const SocketAddress& a : interleaveFamilies(resolved))
    tried.push_back(a.text());
  EXPECT_EQ(tried, GetParam().tried);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, AddressOrder,
    ::testing::Values(OrderCase{{}, {}}, OrderCase{{"192.0.2.1"}, {"192.0.2.1"}},
                      OrderCase{{"2001:db8::1", "2001:db8::2", "192.0.2.1", "192.0.2.2"},
                                {"2001:db8::1", "192.0.2.1", "2001:db8::2", "192.0.2.2"}},
                      OrderCase{{"192.0.2.1", "2001:db8::1", "2001:db8::2", "2001:db8::3"},
                                {"192.0.2.1", "2001:db8::1", "2001:db8::2", "2001:db8::3"}},
                      OrderCase{{"2001:db8::1", "2001:db8::1", "192.0.2.1"},
                                {"2001:db8::1", "192.0.2.1"}}),
    [](const auto& info) { return "answer" + std::to_string(info.index); });

TEST(Ipv6Connect, BlockingConnectToTheLoopbackGivesIpv6Addresses) {
  REQUIRE_IPV6_LOOPBACK();
  for (const char* host : {"::1", "[::1]"}) {
    LoopbackPeer peer(greeter("220 over IPv6\r\n"), "::1");
    SecureTcp connection;
    connection.setTimeout(kTimeout);
    ASSERT_EQ(connection.Connect(host, peer.port(), "", 0), kOk) << host;
    EXPECT_EQ(readLine(connection), "220 over IPv6\r\n");
    EXPECT_EQ(connection.RemoteAddress(), "::1");
    EXPECT_EQ(connection.RemotePort(), peer.port());
    EXPECT_EQ(connection.LocalAddress(), "::1");
    EXPECT_GT(connection.LocalPort(), 0);
    connection.Abort();
  }
}

TEST(Ipv6Connect, EventDrivenConnectReportsConnectingThenConnected) {
  REQUIRE_IPV6_LOOPBACK();
  LoopbackPeer peer(greeter("220 hi\r\n"), "::1");
  SecureTcp connection;
  ConnectionProbe probe(connection);
  connection.setTimeout(0);
  ASSERT_EQ(connection.Connect("::1", peer.port(), "", 0), kOk);
  ASSERT_TRUE(ConnectionProbe::runUntil([&] { return connection.State() == tcpConnected; }));
  EXPECT_EQ(connection.RemoteAddress(), "::1");
  EXPECT_TRUE(probe.errors.empty());
  connection.Abort();
}

TEST(Ipv6Connect, BindsAnIpv6LocalAddress) {
  REQUIRE_IPV6_LOOPBACK();
  LoopbackPeer peer(greeter("220 hi\r\n"), "::1");
  SecureTcp connection;
  connection.setTimeout(kTimeout);
  ASSERT_EQ(connection.Connect("::1", peer.port(), "::1", 0), kOk);
  EXPECT_EQ(connection.LocalAddress(), "::1");
  connection.Abort();
}

TEST(Ipv6Connect, ALocalAddressOfTheOtherFamilyCannotBeUsed) {
  REQUIRE_IPV6_LOOPBACK();
  int port = 0;
  const int listener = kivo::testing::listenOn("::1", &port);
  SecureTcp connection;
  ConnectionProbe probe(connection);
  connection.setTimeout(kTimeout);
  EXPECT_EQ(connection.Connect("::1", port, "127.0.0.1", 0), makeError(mrAddressNotAvailable));
  EXPECT_EQ(probe.errors, std::vector<int32_t>{mrAddressNotAvailable});
  EXPECT_FALSE(kivo::testing::waitReadable(listener, 0)) << "no connection was tried";
  ::close(listener);
}

TEST(Ipv6Connect, ALocalAddressThatIsNoNumericAddressIsRefused) {
  SecureTcp connection;
  connection.setTimeout(kTimeout);
  EXPECT_EQ(connection.Connect("::1", 21, "localhost", 0), makeError(mrInvalidParam3));
}

TEST(HappyEyeballs, AnAddressThatNeverAnswersLosesToTheNextAfterItsHeadStart) {
  REQUIRE_IPV6_LOOPBACK();
  BlackHole hole;
  LoopbackPeer peer(greeter("220 second address\r\n"), "::1");
  FakeResolver resolver({address("127.0.0.1", static_cast<uint16_t>(hole.port())),
                         address("::1", static_cast<uint16_t>(peer.port()))});
  SecureTcp connection;
  connection.setTimeout(kTimeout);
  ASSERT_EQ(connection.Connect("dual.example", 2121, "", 0), kOk);
  EXPECT_EQ(connection.RemoteAddress(), "::1");
  EXPECT_EQ(connection.RemotePort(), peer.port());
  EXPECT_EQ(readLine(connection), "220 second address\r\n");
  connection.Abort();
}

TEST(HappyEyeballs, ARefusedAddressHandsOverAtOnce) {
  REQUIRE_IPV6_LOOPBACK();
  LoopbackPeer peer(greeter("220 after a refusal\r\n"), "::1");
  FakeResolver resolver({address("127.0.0.1", static_cast<uint16_t>(kivo::testing::unusedPort())),
                         address("::1", static_cast<uint16_t>(peer.port()))});
  SecureTcp connection;
  // A head start far beyond the time-out: only a hand-over at the refusal connects in time.
  connection.setConnectAttemptDelay(60000);
  connection.setTimeout(kTimeout);
  ASSERT_EQ(connection.Connect("dual.example", 2121, "", 0), kOk);
  EXPECT_EQ(connection.RemoteAddress(), "::1");
  connection.Abort();
}

TEST(HappyEyeballs, TheFirstAddressThatAnswersIsTheOnlyOneTried) {
  int quiet = 0;
  const int second = kivo::testing::listenOn("127.0.0.1", &quiet);
  LoopbackPeer peer(greeter("220 first\r\n"));
  FakeResolver resolver({address("127.0.0.1", static_cast<uint16_t>(peer.port())),
                         address("127.0.0.1", static_cast<uint16_t>(quiet))});
  SecureTcp connection;
  connection.setTimeout(kTimeout);
  ASSERT_EQ(connection.Connect("dual.example", 2121, "", 0), kOk);
  EXPECT_EQ(connection.RemotePort(), peer.port());
  EXPECT_EQ(readLine(connection), "220 first\r\n");
  EXPECT_FALSE(kivo::testing::waitReadable(second, 0)) << "no attempt reached the second address";
  connection.Abort();
  ::close(second);
}

TEST(HappyEyeballs, TheLosingAttemptsAreClosed) {
  BlackHole first;
  BlackHole second;
  int port = 0;
  const int winner = kivo::testing::listenOn("127.0.0.1", &port); // answers without accepting
  FakeResolver resolver({address("127.0.0.1", static_cast<uint16_t>(first.port())),
                         address("127.0.0.1", static_cast<uint16_t>(second.port())),
                         address("127.0.0.1", static_cast<uint16_t>(port))});
  SecureTcp connection;
  connection.setConnectAttemptDelay(20);
  connection.setTimeout(kTimeout);
  const int before = openDescriptors();
  ASSERT_EQ(connection.Connect("dual.example", 2121, "", 0), kOk);
  EXPECT_EQ(connection.RemotePort(), port);
  EXPECT_EQ(openDescriptors(), before + 1) << "only the winner's socket stays open";
  connection.Abort();
  EXPECT_EQ(openDescriptors(), before);
  ::close(winner);
}

TEST(HappyEyeballs, WhenEveryAddressFailsTheLastFailureIsReported) {
  FakeResolver resolver({address("127.0.0.1", static_cast<uint16_t>(kivo::testing::unusedPort())),
                         address("127.0.0.1", static_cast<uint16_t>(kivo::testing::unusedPort()))});
  for (int32_t timeout : {kTimeout, 0}) {
    SecureTcp connection;
    ConnectionProbe probe(connection);
    connection.setTimeout(timeout);
    const Status status = connection.Connect("dual.example", 2121, "", 0);
    if (timeout == 0) {
      EXPECT_EQ(status, kOk);
      ASSERT_TRUE(ConnectionProbe::runUntil([&] { return !probe.errors.empty(); }));
    } else {
      EXPECT_EQ(status, makeError(mrConnectionRefused));
    }
    EXPECT_EQ(probe.errors, std::vector<int32_t>{mrConnectionRefused}) << timeout;
    EXPECT_EQ(connection.State(), tcpClosed);
  }
}

TEST(HappyEyeballs, AnEmptyAnswerIsAHostNotFound) {
  FakeResolver resolver({});
  SecureTcp connection;
  connection.setTimeout(kTimeout);
  EXPECT_EQ(connection.Connect("dual.example", 21, "", 0), makeError(mrHostNotFound));
}

TEST(HappyEyeballs, AbortDuringTheAttemptsClosesThem) {
  BlackHole hole;
  FakeResolver resolver({address("127.0.0.1", static_cast<uint16_t>(hole.port()))});
  SecureTcp connection;
  connection.setTimeout(0);
  const int before = openDescriptors();
  ASSERT_EQ(connection.Connect("dual.example", 21, "", 0), kOk);
  ASSERT_TRUE(ConnectionProbe::runUntil([&] { return openDescriptors() == before + 1; }));
  connection.Abort();
  EXPECT_EQ(connection.State(), tcpClosed);
  EXPECT_EQ(openDescriptors(), before);
}

TEST(Ipv6Daemon, ListensOnTheIpv6LoopbackAndAcceptsItsPeer) {
  REQUIRE_IPV6_LOOPBACK();
  Daemon daemon;
  daemon.setTimeout(kTimeout);
  ASSERT_EQ(daemon.Listen(0, "::1", 0), kOk);
  ASSERT_GT(daemon.LocalPort(), 0);
  daemon.setAllowedPeer("::1");
  SecureTcp client;
  client.setTimeout(kTimeout);
  ASSERT_EQ(client.Connect("::1", daemon.LocalPort(), "", 0), kOk);
  int socket = -1;
  ASSERT_EQ(daemon.Accept(&socket), kOk);
  ASSERT_GE(socket, 0);
  EXPECT_EQ(SocketAddress::peerOf(socket).text(), "::1");
  ::close(socket);
}

TEST(Ipv6Daemon, TheIpv6WildcardTakesTheAllowedIpv4PeerByItsIpv4Address) {
  REQUIRE_IPV6_LOOPBACK();
  Daemon daemon;
  daemon.setTimeout(kTimeout);
  ASSERT_EQ(daemon.setFamily(AF_INET6), kOk);
  ASSERT_EQ(daemon.Listen(0, "", 0), kOk);
  daemon.setAllowedPeer("127.0.0.1");
  const int client = kivo::testing::connectTo(daemon.LocalPort());
  if (client < 0) GTEST_SKIP() << "this machine's IPv6 wildcard takes no IPv4 peers";
  int socket = -1;
  ASSERT_EQ(daemon.Accept(&socket), kOk);
  EXPECT_GE(socket, 0);
  ::close(socket);
  ::close(client);
}

TEST(Ipv6Daemon, RefusesAnUnknownFamilyAndAnAddressThatIsNoNumericAddress) {
  Daemon daemon;
  EXPECT_EQ(daemon.setFamily(AF_UNIX), makeError(mrInvalidParam1));
  EXPECT_EQ(daemon.Listen(0, "localhost", 0), makeError(mrInvalidParam2));
  EXPECT_EQ(daemon.LocalPort(), 0);
}

} // namespace
} // namespace kivo::transport
