// Login and Logout over real loopback connections: greetings, credentials, every FTP-level
// proxy sequence, REIN and the logout wait.
#include "support/WireSession.h"

#include <string>
#include <utility>
#include <vector>

namespace kivo::test {
namespace {

using Login = WireSession;

TEST_F(Login, MultiLineGreetingIsOneReplyAnsweringReinitialize) {
  server.raw("220-Welcome\r\n220-GlobalSCAPE Secure FTP Server\r\n220 ready\r\n")
      .expect("USER u")
      .reply("331 pw")
      .expect("PASS p")
      .reply("230 in");
  server.start();
  EXPECT_EQ(ftp.Login("127.0.0.1", "u", "p", "", server.port()), 0u);
  ASSERT_GE(log.events.size(), 2u);
  EXPECT_EQ(log.events[0], EventLog::replyPair(ftpReinitialize, ftpOk,
                                               "220-Welcome\r\n220-GlobalSCAPE Secure FTP "
                                               "Server\r\n220 ready\r\n")[0]);
}

TEST_F(Login, AnEmbeddedCodeLineEndsTheGreetingEarly) {
  server.raw("220-Hello\r\n123 text\r\n220 ready\r\n")
      .expect("USER u")
      .reply("331 pw")
      .expect("PASS p")
      .reply("230 in");
  server.start();
  EXPECT_EQ(ftp.Login("127.0.0.1", "u", "p", "", server.port()), 0u);
  EXPECT_EQ(log.events, concat({EventLog::replyPair(ftpReinitialize, ftpInProgress,
                                                    "220-Hello\r\n123 text\r\n"),
                                EventLog::replyPair(ftpReinitialize, ftpOk, "220 ready\r\n"),
                                EventLog::replyPair(ftpUser, ftpOk, "331 pw\r\n"),
                                EventLog::replyPair(ftpPassword, ftpOk, "230 in\r\n")}));
}

TEST_F(Login, UrlPrefixIsDroppedInAnyLetterCase) {
  for (const char* prefix : {"ftp://", "FTP://", "Ftp://"}) {
    ScriptedServer peer;
    peer.reply("220 hi").expect("USER u").reply("230 in");
    peer.start();
    EXPECT_EQ(ftp.Login(std::string(prefix) + "127.0.0.1", "u", "", "", peer.port()), 0u) << prefix;
    peer.verify();
  }
}

TEST_F(Login, OnlyAServerNameWaitsForTheGreetingAndSendsNothing) {
  server.reply("220 hi").expectClose();
  server.start();
  EXPECT_EQ(ftp.Login("127.0.0.1", "", "", "", server.port()), 0u);
  EXPECT_EQ(ftp.Abort(), 0u);
  server.verify();
  EXPECT_TRUE(server.received().empty());
}

TEST_F(Login, EmptyPasswordSendsPassWithItsSpace) {
  server.reply("220 hi").expect("USER u").reply("331 pw").expect("PASS ").reply("230 in");
  server.start();
  EXPECT_EQ(ftp.Login("127.0.0.1", "u", "", "", server.port()), 0u);
}

TEST_F(Login, RefusedPasswordFailsWithTheServersText) {
  server.reply("220 hi").expect("USER u").reply("331 pw").expect("PASS p").reply(
      "530 Login incorrect.");
  server.start();
  EXPECT_EQ(ftp.Login("127.0.0.1", "u", "p", "", server.port()), makeError(mrProtocol));
  ErrorInfo info;
  ASSERT_TRUE(GetErrorInfo(&info));
  EXPECT_EQ(info.description, "530 Login incorrect.\r\n");
  EXPECT_EQ(log.events.back(), "Error 11101 530 Login incorrect.\r\n");
}

TEST_F(Login, AccountRequestSendsTheAccount) {
  server.reply("220 hi")
      .expect("USER u")
      .reply("331 pw")
      .expect("PASS p")
      .reply("332 account?")
      .expect("ACCT acc")
      .reply("230 in");
  server.start();
  EXPECT_EQ(ftp.Login("127.0.0.1", "u", "p", "acc", server.port()), 0u);
}

TEST_F(Login, AccountRequestWithoutAnAccountSendsTheBareVerb) {
  server.reply("220 hi").expect("USER u").reply("332 account?").expect("ACCT").reply("230 in");
  server.start();
  EXPECT_EQ(ftp.Login("127.0.0.1", "u", "", "", server.port()), 0u);
}

TEST_F(Login, EventDrivenLoginReportsEachReply) {
  server.reply("220 hi").expect("USER u").reply("331 pw").expect("PASS p").reply("230 in");
  server.start();
  goEventDriven();
  EXPECT_EQ(ftp.Login("127.0.0.1", "u", "p", "", server.port()), 0u);
  ASSERT_TRUE(waitForEvents(6));
  EXPECT_EQ(log.events, concat({EventLog::replyPair(ftpReinitialize, ftpOk, "220 hi\r\n"),
                                EventLog::replyPair(ftpUser, ftpOk, "331 pw\r\n"),
                                EventLog::replyPair(ftpPassword, ftpOk, "230 in\r\n")}));
}

TEST_F(Login, ReinitializeOnTheOpenConnection) {
  scriptLogin().expect("REIN").reply("220 again");
  startLoggedIn();
  EXPECT_EQ(ftp.Login(), 0u);
  EXPECT_EQ(log.events, EventLog::replyPair(ftpReinitialize, ftpOk, "220 again\r\n"));
}

TEST_F(Login, RefusedConnectReturnsTheTransportStatus) {
  int port = 0;
  {
    ScriptedServer unused;
    port = unused.port();
  }
  EXPECT_EQ(errorCode(ftp.Login("127.0.0.1", "u", "p", "", port)),
            static_cast<uint32_t>(mrConnectionRefused));
  bool blocked = true;
  EXPECT_EQ(ftp.get_Blocked(&blocked), 0u);
  EXPECT_FALSE(blocked);
}

TEST_F(Login, EventDrivenLogoutReturnsAtOnce) {
  scriptLogin().expect("QUIT").reply("221 bye").close();
  startLoggedIn();
  goEventDriven();
  EXPECT_EQ(ftp.Logout(), 0u);
  int32_t state = -1;
  ASSERT_TRUE(runUntil([&] {
    ftp.get_State(&state);
    return state == tcpClosed;
  }));
  EXPECT_EQ(log.events, EventLog::replyPair(ftpQuit, ftpOk, "221 bye\r\n"));
}

TEST_F(Login, ReinitializeWithoutAConnectionFails) {
  EXPECT_EQ(ftp.Login(), makeError(mrNotConnected));
  ASSERT_EQ(log.events.size(), 1u);
  EXPECT_EQ(log.events[0],
            "Error 10057 Receive or Send method failed. The socket is not connected.");
}

TEST_F(Login, LogoutReturnsWhenTheServerCloses) {
  scriptLogin().expect("QUIT").reply("221 bye").close();
  startLoggedIn();
  EXPECT_EQ(ftp.Logout(), 0u);
  int32_t state = -1;
  EXPECT_EQ(ftp.get_State(&state), 0u);
  EXPECT_EQ(state, tcpClosed);
}

TEST_F(Login, LogoutAbortsAServerThatNeverCloses) {
  scriptLogin().expect("QUIT").reply("221 bye").expectClose();
  startLoggedIn();
  EXPECT_EQ(ftp.Logout(), 0u);
  int32_t state = -1;
  EXPECT_EQ(ftp.get_State(&state), 0u);
  EXPECT_EQ(state, tcpClosed);
  server.verify();
  EXPECT_TRUE(server.finished()) << "the client closed the connection";
}

TEST_F(Login, LogoutRefusalIsNotReported) {
  scriptLogin().expect("QUIT").reply("500 no").close();
  startLoggedIn();
  EXPECT_EQ(ftp.Logout(), 0u);
  EXPECT_TRUE(log.events.empty());
}

// Proxy sequences: the client connects to the scripted server as the proxy and logs in to
// "srv" on port 2121 (or 21) through it.
struct ProxyCase {
  const char* name;
  int32_t type;
  std::string proxyUser;
  std::string proxyPassword;
  int32_t port;
  std::vector<std::pair<std::string, std::string>> exchange;
};

class ProxySequences : public WireSession, public ::testing::WithParamInterface<ProxyCase> {};

TEST_P(ProxySequences, RunTheirLoginChain) {
  const ProxyCase& c = GetParam();
  server.reply("220 proxy ready");
  for (const auto& [line, answer] : c.exchange)
    server.expect(line).reply(answer);
  server.start();
  ASSERT_EQ(ftp.put_ProxyType(c.type), 0u);
  ASSERT_EQ(ftp.put_ProxyHost("127.0.0.1"), 0u);
  ASSERT_EQ(ftp.put_ProxyPort(server.port()), 0u);
  ASSERT_EQ(ftp.put_ProxyUsername(c.proxyUser), 0u);
  ASSERT_EQ(ftp.put_ProxyPassword(c.proxyPassword), 0u);
  goEventDriven();
  ASSERT_EQ(ftp.Login("srv", "u", "p", "", c.port), 0u);
  const size_t replies = c.exchange.size() + 1;
  ASSERT_TRUE(waitForEvents(2 * replies)) << "the chain stopped early";
  EXPECT_EQ(log.events.back(), EventLog::replyPair(ftpPassword, ftpOk, "230 server login\r\n")[1]);
  server.verify();
  std::string remoteAddress;
  int32_t localPort = 0, remotePort = 0;
  EXPECT_EQ(ftp.get_RemoteAddress(&remoteAddress), 0u);
  EXPECT_EQ(ftp.get_LocalPort(&localPort), 0u);
  EXPECT_EQ(ftp.get_RemotePort(&remotePort), 0u);
  EXPECT_EQ(remoteAddress, "srv");
  EXPECT_EQ(localPort, c.port);
  EXPECT_EQ(remotePort, server.port());
}

INSTANTIATE_TEST_SUITE_P(
    Types, ProxySequences,
    ::testing::Values(ProxyCase{"siteHost",
                                ftpProxySiteHost,
                                "",
                                "",
                                2121,
                                {{"SITE srv:2121", "220 connected to srv"},
                                 {"USER u", "331 pw"},
                                 {"PASS p", "230 server login"}}},
                      ProxyCase{"siteHostWithProxyLogon",
                                ftpProxySiteHost,
                                "pu",
                                "pp",
                                2121,
                                {{"USER pu", "331 proxy pw"},
                                 {"PASS pp", "230 proxy login"},
                                 {"SITE srv:2121", "220 connected to srv"},
                                 {"USER u", "331 pw"},
                                 {"PASS p", "230 server login"}}},
                      ProxyCase{"userLogin",
                                ftpProxyUserLogin,
                                "pu",
                                "pp",
                                2121,
                                {{"USER pu", "331 proxy pw"},
                                 {"PASS pp", "230 proxy login"},
                                 {"USER u@srv:2121", "331 pw"},
                                 {"PASS p", "230 server login"}}},
                      ProxyCase{"userNoLogin",
                                ftpProxyUserNoLogin,
                                "",
                                "",
                                2121,
                                {{"USER u@srv:2121", "331 pw"}, {"PASS p", "230 server login"}}},
                      ProxyCase{"userNoLoginPort21",
                                ftpProxyUserNoLogin,
                                "",
                                "",
                                21,
                                {{"USER u@srv", "331 pw"}, {"PASS p", "230 server login"}}},
                      ProxyCase{"open",
                                ftpProxyOpen,
                                "",
                                "",
                                2121,
                                {{"OPEN srv:2121", "220 connected to srv"},
                                 {"USER u", "331 pw"},
                                 {"PASS p", "230 server login"}}},
                      ProxyCase{"pipe",
                                ftpProxyPipe,
                                "",
                                "",
                                2121,
                                {{"USER u", "331 pw"}, {"PASS p", "230 server login"}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Login, BlockingUserLoginEndsAtTheProxysLogin) {
  server.reply("220 proxy")
      .expect("USER pu")
      .reply("331 proxy pw")
      .expect("PASS pp")
      .reply("230 proxy login")
      .expect("USER u@srv");
  server.start();
  ASSERT_EQ(ftp.put_ProxyType(ftpProxyUserLogin), 0u);
  ASSERT_EQ(ftp.put_ProxyHost("127.0.0.1"), 0u);
  ASSERT_EQ(ftp.put_ProxyPort(server.port()), 0u);
  ASSERT_EQ(ftp.put_ProxyUsername("pu"), 0u);
  ASSERT_EQ(ftp.put_ProxyPassword("pp"), 0u);
  EXPECT_EQ(ftp.Login("srv", "u", "p"), 0u);
  server.verify();
  EXPECT_TRUE(server.finished()) << "the second USER went out before Login returned";
}

} // namespace
} // namespace kivo::test
