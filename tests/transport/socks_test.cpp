// SOCKS inside SecureTcp: SOCKS5 with username/password through a real microsocks, SOCKS4
// and 4a against a scripted proxy, the mapping of proxy refusals to error codes, and the
// FTP-level proxy types that connect directly.
#include "support/ServerFixtures.h"
#include "transport/ConnectionProbe.h"
#include "transport/LoopbackPeer.h"

#include "transport/SecureTcp.h"

#include <kivoftp/Constants.h>

#include <gtest/gtest.h>

#include <string>

namespace kivo::transport {
namespace {

using kivo::testing::ConnectionProbe;
using kivo::testing::LoopbackPeer;

constexpr int32_t kTimeout = 3000;

std::string readLine(SecureTcp& connection, Status* status = nullptr) {
  std::vector<uint8_t> line;
  int32_t count = 0;
  Status result = connection.ReceiveLine(&line, "\n", &count);
  if (status) *status = result;
  // The line is traced as the session traces each reply it framed.
  std::string read(line.begin(), line.end());
  connection.traceReply(read);
  return read;
}

// An FTP-like target: greets, then answers one line.
LoopbackPeer::Script greeter(const std::string& greeting) {
  return [greeting](int client) {
    kivo::testing::sendAll(client, greeting);
    std::string line = kivo::testing::receiveLine(client);
    if (!line.empty()) kivo::testing::sendAll(client, "200 got " + line);
  };
}

// The support fixture's microsocks with one user; stopped with the fixture.
class Microsocks : public ::testing::Test {
protected:
  static constexpr const char* kUser = "proxyuser";
  static constexpr const char* kPassword = "s3cr3t-proxy";

  void SetUp() override { ASSERT_TRUE(proxy_.start(kUser, kPassword)) << proxy_.error(); }

  void useProxy(SecureTcp& connection, const std::string& password) {
    connection.setTimeout(kTimeout);
    connection.setProxyType(ftpProxySocks5);
    connection.setProxyHost("127.0.0.1");
    connection.setProxyPort(proxy_.port());
    connection.setProxyUsername(kUser);
    connection.setProxyPassword(password);
  }

  kivo::test::MicrosocksServer proxy_;
};

TEST_F(Microsocks, Socks5WithUserAndPasswordReachesTheTarget) {
  LoopbackPeer target(greeter("220 behind the proxy\r\n"));
  SecureTcp connection;
  useProxy(connection, kPassword);
  std::vector<std::string> traced;
  connection.setTraceCallback([&](const std::string& line) { traced.push_back(line); });
  ASSERT_EQ(connection.Connect("127.0.0.1", target.port(), "", 0), kOk);
  EXPECT_EQ(connection.RemotePort(), proxy_.port());
  EXPECT_EQ(readLine(connection), "220 behind the proxy\r\n");
  const std::string command = "NOOP\r\n";
  int32_t count = 0;
  ASSERT_EQ(connection.Send(reinterpret_cast<const uint8_t*>(command.data()), command.size(), false,
                            &count),
            kOk);
  EXPECT_EQ(readLine(connection), "200 got NOOP\r\n");
  ASSERT_EQ(traced.size(), 3u);
  EXPECT_EQ(traced[0], "< 220 behind the proxy");
  for (const std::string& line : traced)
    EXPECT_EQ(line.find(kPassword), std::string::npos);
  connection.Abort();
}

TEST_F(Microsocks, Socks5ConnectsToANameTheProxyResolves) {
  LoopbackPeer target(greeter("220 by name\r\n"));
  SecureTcp connection;
  useProxy(connection, kPassword);
  ASSERT_EQ(connection.Connect("localhost", target.port(), "", 0), kOk);
  EXPECT_EQ(readLine(connection), "220 by name\r\n");
  connection.Abort();
}

TEST_F(Microsocks, Socks5WrongPasswordFailsWithAuthFailed) {
  SecureTcp connection;
  ConnectionProbe probe(connection);
  useProxy(connection, "wrong");
  EXPECT_EQ(connection.Connect("127.0.0.1", kivo::testing::unusedPort(), "", 0),
            makeError(mrSocks5AuthFailed));
  EXPECT_EQ(connection.State(), tcpClosed);
  EXPECT_EQ(probe.errors, std::vector<int32_t>{mrSocks5AuthFailed});
}

TEST_F(Microsocks, Socks5EventDrivenConnect) {
  LoopbackPeer target(greeter("220 async\r\n"));
  SecureTcp connection;
  ConnectionProbe probe(connection);
  useProxy(connection, kPassword);
  connection.setTimeout(0);
  std::string greeting;
  probe.whenReceive = [&] {
    std::vector<uint8_t> line;
    int32_t count = 0;
    if (connection.ReceiveLine(&line, "\n", &count) == kOk && count > 0)
      greeting.assign(line.begin(), line.end());
  };
  ASSERT_EQ(connection.Connect("127.0.0.1", target.port(), "", 0), kOk);
  EXPECT_EQ(connection.State(), tcpConnecting);
  ASSERT_TRUE(ConnectionProbe::runUntil([&] { return !greeting.empty(); }));
  EXPECT_EQ(greeting, "220 async\r\n");
  EXPECT_EQ(connection.State(), tcpConnected);
  connection.Abort();
}

// A scripted SOCKS4 proxy that records the request, answers with reply, and on success
// then plays an FTP greeting itself.
struct Socks4Proxy {
  explicit Socks4Proxy(uint8_t reply)
      : peer([this, reply](int client) {
          request = kivo::testing::receiveExactly(client, 8);
          // user id, then (4a) the host name, each ended by NUL
          int ends = request.size() == 8 && request[4] == 0 && request[5] == 0 && request[6] == 0 &&
                             request[7] != 0
                         ? 2
                         : 1;
          while (ends > 0) {
            std::string c = kivo::testing::receiveExactly(client, 1);
            if (c.empty()) return;
            request += c;
            if (c[0] == '\0') --ends;
          }
          kivo::testing::sendAll(client, std::string("\0", 1) + static_cast<char>(reply) +
                                             std::string(6, '\0'));
          if (reply == 90) kivo::testing::sendAll(client, "220 via socks4\r\n");
          kivo::testing::receiveUntilClose(client);
        }) {}

  std::string request;
  LoopbackPeer peer;
};

void useSocks4(SecureTcp& connection, int port) {
  connection.setTimeout(kTimeout);
  connection.setProxyType(ftpProxySocks4);
  connection.setProxyHost("127.0.0.1");
  connection.setProxyPort(port);
  connection.setProxyUsername("alice");
}

TEST(Socks4, NumericTargetIsSentAsAnAddress) {
  Socks4Proxy proxy(90);
  SecureTcp connection;
  useSocks4(connection, proxy.peer.port());
  ASSERT_EQ(connection.Connect("10.1.2.3", 2121, "", 0), kOk);
  EXPECT_EQ(readLine(connection), "220 via socks4\r\n");
  connection.Abort();
  proxy.peer.join();
  EXPECT_EQ(proxy.request, std::string("\x04\x01\x08\x49\x0a\x01\x02\x03"
                                       "alice\0",
                                       14));
}

TEST(Socks4, Ipv6TargetCannotBeExpressed) {
  LoopbackPeer proxy([](int client) { kivo::testing::receiveUntilClose(client); });
  SecureTcp connection;
  ConnectionProbe probe(connection);
  useSocks4(connection, proxy.port());
  EXPECT_EQ(connection.Connect("2001:db8::5", 21, "", 0), makeError(mrAddressNotAvailable));
  EXPECT_EQ(probe.errors, std::vector<int32_t>{mrAddressNotAvailable});
  EXPECT_EQ(connection.State(), tcpClosed);
}

TEST(Socks4, NameTargetUsesTheSocks4aForm) {
  Socks4Proxy proxy(90);
  SecureTcp connection;
  useSocks4(connection, proxy.peer.port());
  ASSERT_EQ(connection.Connect("ftp.example.org", 21, "", 0), kOk);
  EXPECT_EQ(readLine(connection), "220 via socks4\r\n");
  connection.Abort();
  proxy.peer.join();
  EXPECT_EQ(proxy.request, std::string("\x04\x01\x00\x15\x00\x00\x00\x01"
                                       "alice\0ftp.example.org\0",
                                       30));
}

struct RefusalCase {
  uint8_t reply;
  int32_t error;
};

class Socks4Refusals : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(Socks4Refusals, MapToTheirErrors) {
  Socks4Proxy proxy(GetParam().reply);
  SecureTcp connection;
  ConnectionProbe probe(connection);
  useSocks4(connection, proxy.peer.port());
  EXPECT_EQ(connection.Connect("10.1.2.3", 21, "", 0), makeError(GetParam().error));
  EXPECT_EQ(connection.State(), tcpClosed);
  EXPECT_EQ(probe.errors, std::vector<int32_t>{GetParam().error});
}

INSTANTIATE_TEST_SUITE_P(Replies, Socks4Refusals,
                         ::testing::Values(RefusalCase{91, mrSocks4RequestRejected},
                                           RefusalCase{92, mrSocks4NoIdentd},
                                           RefusalCase{93, mrSocks4DifferentUserID}),
                         [](const auto& info) {
                           return "reply" + std::to_string(info.param.reply);
                         });

// A scripted SOCKS5 proxy: accepts no authentication, then answers CONNECT with reply.
LoopbackPeer::Script socks5Refusing(uint8_t methodReply, uint8_t connectReply) {
  return [=](int client) {
    std::string greeting = kivo::testing::receiveExactly(client, 3);
    kivo::testing::sendAll(client, std::string("\x05", 1) + static_cast<char>(methodReply));
    if (methodReply != 0) return;
    std::string head = kivo::testing::receiveExactly(client, 10); // IPv4 CONNECT request
    std::string reply("\x05\x00\x00\x01\x00\x00\x00\x00\x00\x00", 10);
    reply[1] = static_cast<char>(connectReply);
    kivo::testing::sendAll(client, reply);
    kivo::testing::receiveUntilClose(client);
  };
}

class Socks5Refusals : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(Socks5Refusals, MapToTheirErrors) {
  LoopbackPeer proxy(socks5Refusing(0, GetParam().reply));
  SecureTcp connection;
  ConnectionProbe probe(connection);
  connection.setTimeout(kTimeout);
  connection.setProxyType(ftpProxySocks5);
  connection.setProxyHost("127.0.0.1");
  connection.setProxyPort(proxy.port());
  EXPECT_EQ(connection.Connect("10.1.2.3", 21, "", 0), makeError(GetParam().error));
  EXPECT_EQ(probe.errors, std::vector<int32_t>{GetParam().error});
}

INSTANTIATE_TEST_SUITE_P(
    Replies, Socks5Refusals,
    ::testing::Values(RefusalCase{1, mrSocks5ServerFailure}, RefusalCase{2, mrSocks5NoRuleSet},
                      RefusalCase{3, mrSocks5NetworkUnreachable},
                      RefusalCase{4, mrSocks5HostUnreachable},
                      RefusalCase{5, mrSocks5ConnectionRefused}, RefusalCase{6, mrSocks5TTLExpired},
                      RefusalCase{7, mrSocks5CommandNotSupported},
                      RefusalCase{8, mrSocks5AddressTypeNotSupported}),
    [](const auto& info) { return "reply" + std::to_string(info.param.reply); });

// A scripted SOCKS5 proxy for an IPv6 target: records the CONNECT request, answers with an
// IPv6 bound address, then plays an FTP greeting itself.
struct Socks5Ipv6Proxy {
  Socks5Ipv6Proxy()
      : peer([this](int client) {
          kivo::testing::receiveExactly(client, 3);
          kivo::testing::sendAll(client, std::string("\x05\x00", 2));
          request = kivo::testing::receiveExactly(client, 22);
          std::string reply("\x05\x00\x00\x04", 4);
          reply += std::string(15, '\0') + "\x01" + std::string("\x08\x49", 2);
          kivo::testing::sendAll(client, reply + "220 via socks5\r\n");
          kivo::testing::receiveUntilClose(client);
        }) {}

  std::string request;
  LoopbackPeer peer;
};

TEST(Socks5, Ipv6TargetIsSentAsAnIpv6Address) {
  for (const char* target : {"2001:db8::5", "[2001:db8::5]"}) {
    Socks5Ipv6Proxy proxy;
    SecureTcp connection;
    connection.setTimeout(kTimeout);
    connection.setProxyType(ftpProxySocks5);
    connection.setProxyHost("127.0.0.1");
    connection.setProxyPort(proxy.peer.port());
    ASSERT_EQ(connection.Connect(target, 2121, "", 0), kOk) << target;
    EXPECT_EQ(readLine(connection), "220 via socks5\r\n");
    connection.Abort();
    proxy.peer.join();
    EXPECT_EQ(proxy.request, std::string("\x05\x01\x00\x04"
                                         "\x20\x01\x0d\xb8\0\0\0\0\0\0\0\0\0\0\0\x05"
                                         "\x08\x49",
                                         22))
        << target;
  }
}

TEST_F(Microsocks, Socks5ReachesAnIpv6Target) {
  if (!kivo::test::hasIpv6Loopback()) GTEST_SKIP() << "this machine has no IPv6 loopback ::1";
  LoopbackPeer target(greeter("220 ipv6 target\r\n"), "::1");
  SecureTcp connection;
  useProxy(connection, kPassword);
  ASSERT_EQ(connection.Connect("::1", target.port(), "", 0), kOk);
  EXPECT_EQ(readLine(connection), "220 ipv6 target\r\n");
  EXPECT_EQ(connection.RemoteAddress(), "127.0.0.1") << "the peer is the proxy";
  connection.Abort();
}

TEST(Socks5, NoAcceptableMethodFails) {
  LoopbackPeer proxy(socks5Refusing(0xFF, 0));
  SecureTcp connection;
  connection.setTimeout(kTimeout);
  connection.setProxyType(ftpProxySocks5);
  connection.setProxyHost("127.0.0.1");
  connection.setProxyPort(proxy.port());
  EXPECT_EQ(connection.Connect("10.1.2.3", 21, "", 0), makeError(mrSocks4NoAcceptableMethods));
}

TEST(FtpLevelProxies, ConnectStraightToTheGivenHost) {
  for (int32_t type :
       {ftpProxySiteHost, ftpProxyUserLogin, ftpProxyUserNoLogin, ftpProxyOpen, ftpProxyPipe}) {
    LoopbackPeer target(greeter("220 direct\r\n"));
    SecureTcp connection;
    connection.setTimeout(kTimeout);
    connection.setProxyType(type);
    connection.setProxyHost("192.0.2.1");
    connection.setProxyPort(1);
    ASSERT_EQ(connection.Connect("127.0.0.1", target.port(), "", 0), kOk) << type;
    EXPECT_EQ(readLine(connection), "220 direct\r\n") << type;
    connection.Abort();
  }
}

} // namespace
} // namespace kivo::transport
