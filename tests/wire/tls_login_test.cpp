// The secure-channel steps of the login chain against the scripted server under TLS, in both
// engines: the AUTH chain and its fallbacks, the 200-as-234 rule, PBSZ and PROT, the implicit
// greetings, CCC and the return to the clear, and the rules that keep a login asked to be
// secure out of the clear (a 230 before AUTH, every AUTH refused, bytes after the 234).
#include "support/TlsWire.h"

#include <poll.h>

#include <algorithm>

namespace kivo::test {
namespace {

using Lines = std::vector<std::string>;

class TlsLogin : public TlsWire {
protected:
  /// The commands of Progress events, in order.
  std::vector<int32_t> progressCommands() const {
    std::vector<int32_t> commands;
    for (const std::string& event : log.events)
      if (event.rfind("Progress ", 0) == 0) commands.push_back(std::stoi(event.substr(9)));
    return commands;
  }
  bool sawUserOrPass() const {
    const Lines lines = server.received();
    return std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
      return line.rfind("USER", 0) == 0 || line.rfind("PASS", 0) == 0;
    });
  }
};

TEST_P(TlsLogin, ExplicitNormalSecuresTheControlConnectionThenProtectsTheData) {
  scriptExplicitNormal();
  EXPECT_EQ(login(atExplicitNormal), 0u) << recordText();
  server.verify();
  EXPECT_EQ(server.received(), (Lines{"AUTH TLS-P", "PBSZ 0", "PROT P", "USER u", "PASS p"}));
  EXPECT_EQ(progressCommands(), (std::vector<int32_t>{ftpReinitialize, ftpAuthTlsP, ftpPBSZ,
                                                      ftpPROT, ftpUser, ftpPassword}));
  EXPECT_EQ(errorsWithCode(mrProtocol), 0u);
  ASSERT_EQ(certificateEvents.judged.size(), 1u);
  EXPECT_NE(certificateEvents.judged[0].issuedTo.find("localhost"), std::string::npos);
  EXPECT_TRUE(certificateEvents.judged[0].componentVerdict);
}

TEST_P(TlsLogin, ARefusedAuthTlsPFallsBackToAuthTlsWithoutAnError) {
  server.reply("220 ready").expect("AUTH TLS-P").reply("500 no TLS-P");
  server.expect("AUTH TLS").reply("234 go").startTls();
  scriptClearData(server);
  scriptCredentials();
  EXPECT_EQ(login(atExplicitControl), 0u) << recordText();
  server.verify();
  EXPECT_EQ(server.received(),
            (Lines{"AUTH TLS-P", "AUTH TLS", "PBSZ 0", "PROT C", "USER u", "PASS p"}));
  EXPECT_EQ(log.events[2], "Progress " + std::to_string(ftpAuthTlsP) + " 2 500 no TLS-P\r\n 0 0");
  EXPECT_EQ(std::count_if(log.events.begin(), log.events.end(),
                          [](const std::string& e) { return e.rfind("Error", 0) == 0; }),
            0);
}

// Each AUTH answer that secures the connection: 234, 334, and 200 taken as 234.
class TlsAuthAnswers : public TlsLogin {};

TEST_P(TlsAuthAnswers, AnAcceptingAuthReplySecuresTheConnection) {
  for (const char* accepted : {"200 AUTH ok", "334 go ahead"}) {
    SCOPED_TRACE(accepted);
    ScriptedServer other;
    other.secureWith(tls);
    other.reply("220 ready").expect("AUTH TLS-P").reply(accepted).startTls();
    scriptCredentials(scriptClearData(other));
    other.start();
    ASSERT_EQ(ftp.put_Authentication(atExplicitControl), 0u);
    if (eventDriven()) {
      ASSERT_EQ(ftp.put_TimeOut(0), 0u);
    }
    EXPECT_EQ(perform([&] { return ftp.Login("127.0.0.1", "u", "p", "", other.port()); }), 0u)
        << recordText();
    other.verify();
    ftp.Abort();
    ASSERT_EQ(ftp.put_TimeOut(30000), 0u);
  }
}

TEST_P(TlsLogin, AuthSslIsTheLastFallback) {
  server.reply("220 ready").expect("AUTH TLS-P").reply("500 no").expect("AUTH TLS");
  server.reply("504 no").expect("AUTH SSL").reply("234 go").startTls();
  scriptClearData(server);
  scriptCredentials();
  EXPECT_EQ(login(atExplicitAutoControl), 0u) << recordText();
  server.verify();
}

TEST_P(TlsLogin, EveryRefusedAuthFailsAndClosesWithoutCredentialsInTheClear) {
  server.reply("220 ready").expect("AUTH TLS-P").reply("500 a").expect("AUTH TLS");
  server.reply("500 b").expect("AUTH SSL").reply("502 c");
  EXPECT_EQ(login(atExplicitNormal), makeError(mrProtocol));
  EXPECT_EQ(recordText(), "502 c\r\n");
  EXPECT_TRUE(closedInTime());
  server.verify();
  EXPECT_FALSE(sawUserOrPass());
}

TEST_P(TlsLogin, ARefusedPbszGoesOnWithProtP) {
  server.reply("220 ready").expect("AUTH TLS-P").reply("234 go").startTls();
  server.expect("PBSZ 0").reply("500 PBSZ?").expect("PROT P").reply("200 protected");
  scriptCredentials();
  EXPECT_EQ(login(atExplicitNormal), 0u) << recordText();
  server.verify();
  EXPECT_EQ(server.received(), (Lines{"AUTH TLS-P", "PBSZ 0", "PROT P", "USER u", "PASS p"}));
  EXPECT_EQ(errorsWithCode(mrProtocol), 0u);
}

// AUTH TLS-P (and AUTH SSL) mean protected data to some servers: clear data connections are
// asked for with PROT C, whose refusal is no error.
TEST_P(TlsLogin, ExplicitControlAsksForClearDataConnections) {
  server.reply("220 ready").expect("AUTH TLS-P").reply("234 go").startTls();
  server.expect("PBSZ 0").reply("500 PBSZ?").expect("PROT C").reply("534 only protected data");
  scriptCredentials();
  EXPECT_EQ(login(atExplicitControl), 0u) << recordText();
  server.verify();
  EXPECT_EQ(server.received(), (Lines{"AUTH TLS-P", "PBSZ 0", "PROT C", "USER u", "PASS p"}));
  EXPECT_EQ(errorsWithCode(mrProtocol), 0u);
}

TEST_P(TlsLogin, ARefusedProtPFailsTheLogin) {
  server.reply("220 ready").expect("AUTH TLS-P").reply("234 go").startTls();
  server.expect("PBSZ 0").reply("200 ok").expect("PROT P").reply("534 no protection");
  EXPECT_EQ(login(atExplicitNormal), makeError(mrProtocol));
  EXPECT_EQ(recordText(), "534 no protection\r\n");
  server.verify();
  EXPECT_FALSE(sawUserOrPass());
}

TEST_P(TlsLogin, ImplicitNormalSendsPbszAndProtAfterTheSecuredGreeting) {
  server.startTls().reply("220 secure from the start");
  server.expect("PBSZ 0").reply("200 ok").expect("PROT P").reply("200 ok");
  scriptCredentials();
  EXPECT_EQ(login(atImplicitNormal), 0u) << recordText();
  server.verify();
  EXPECT_EQ(server.received(), (Lines{"PBSZ 0", "PROT P", "USER u", "PASS p"}));
}

TEST_P(TlsLogin, ImplicitControlLogsInRightAfterTheSecuredGreeting) {
  server.startTls().reply("220 secure from the start");
  scriptCredentials();
  EXPECT_EQ(login(atImplicitControl), 0u) << recordText();
  server.verify();
  EXPECT_EQ(server.received(), (Lines{"USER u", "PASS p"}));
}

TEST_P(TlsLogin, ImplicitLoginClearsTheControlConnectionAfterTheLogin) {
  server.startTls().reply("220 secure from the start");
  server.expect("PBSZ 0").reply("200 ok").expect("PROT P").reply("200 ok");
  scriptCredentials().expect("CCC").reply("200 clearing").endTls();
  server.expect("NOOP").reply("200 in the clear");
  EXPECT_EQ(login(atImplicitLogin), 0u) << recordText();
  EXPECT_EQ(perform([&] { return ftp.NoOperation(); }), 0u) << recordText();
  server.verify();
  EXPECT_EQ(server.received(), (Lines{"PBSZ 0", "PROT P", "USER u", "PASS p", "CCC", "NOOP"}));
}

// A server that takes the user without a password (230 answering USER) has completed the
// login all the same: CCC follows.
TEST_P(TlsLogin, ImplicitLoginClearsTheControlConnectionWhenNoPasswordIsAsked) {
  server.startTls().reply("220 secure from the start");
  server.expect("PBSZ 0").reply("200 ok").expect("PROT P").reply("200 ok");
  server.expect("USER u").reply("230 no password needed");
  server.expect("CCC").reply("200 clearing").endTls();
  server.expect("NOOP").reply("200 in the clear");
  EXPECT_EQ(login(atImplicitLogin), 0u) << recordText();
  EXPECT_EQ(perform([&] { return ftp.NoOperation(); }), 0u) << recordText();
  server.verify();
  EXPECT_EQ(server.received(), (Lines{"PBSZ 0", "PROT P", "USER u", "CCC", "NOOP"}));
}

// With NegotiateFeatures, FEAT goes once the login chain is complete: after PBSZ, PROT and the
// credentials under TLS, and after CCC in the clear.
TEST_P(TlsLogin, FeaturesFollowTheSecuredLogin) {
  scriptExplicitNormal();
  server.expect("FEAT").raw("211-Features:\r\n PROT\r\n MLSD\r\n211 End\r\n");
  ASSERT_EQ(ftp.put_NegotiateFeatures(true), 0u);
  EXPECT_EQ(login(atExplicitNormal), 0u) << recordText();
  server.verify();
  EXPECT_EQ(server.received(),
            (Lines{"AUTH TLS-P", "PBSZ 0", "PROT P", "USER u", "PASS p", "FEAT"}));
  bool mlsd = false;
  ASSERT_EQ(ftp.HasFeature("MLSD", &mlsd), 0u);
  EXPECT_TRUE(mlsd);
}

TEST_P(TlsLogin, FeaturesFollowTheClearCommandChannel) {
  server.startTls().reply("220 secure from the start");
  server.expect("PBSZ 0").reply("200 ok").expect("PROT P").reply("200 ok");
  scriptCredentials().expect("CCC").reply("200 clearing").endTls();
  server.expect("FEAT").raw("211-Features:\r\n UTF8\r\n211 End\r\n");
  server.expect("OPTS UTF8 ON").reply("200 in the clear");
  ASSERT_EQ(ftp.put_NegotiateFeatures(true), 0u);
  EXPECT_EQ(login(atImplicitLogin), 0u) << recordText();
  server.verify();
  EXPECT_EQ(server.received(),
            (Lines{"PBSZ 0", "PROT P", "USER u", "PASS p", "CCC", "FEAT", "OPTS UTF8 ON"}));
  bool utf8 = false;
  ASSERT_EQ(ftp.get_Utf8Names(&utf8), 0u);
  EXPECT_TRUE(utf8);
}

// A logged-in reply while the control connection is still in the clear: as the greeting, or
// as the answer to AUTH.
class TlsLoggedInEarly : public TlsLogin {};

TEST_P(TlsLoggedInEarly, ALoginInTheClearFailsAndCloses) {
  for (bool asGreeting : {true, false}) {
    SCOPED_TRACE(asGreeting ? "230 greeting" : "230 answering AUTH");
    ScriptedServer other;
    if (asGreeting) {
      other.reply("230 already logged in");
    } else {
      other.reply("220 ready").expect("AUTH TLS-P").reply("230 fine");
    }
    other.start();
    ASSERT_EQ(ftp.put_TimeOut(30000), 0u);
    ASSERT_EQ(ftp.put_Authentication(atExplicitControl), 0u);
    if (eventDriven()) {
      ASSERT_EQ(ftp.put_TimeOut(0), 0u);
    }
    EXPECT_EQ(perform([&] { return ftp.Login("127.0.0.1", "u", "p", "", other.port()); }),
              makeError(mrNoSecurity));
    EXPECT_NE(recordText().find("in the clear"), std::string::npos) << recordText();
    EXPECT_TRUE(closedInTime());
    other.verify();
    const Lines lines = other.received();
    EXPECT_TRUE(std::none_of(lines.begin(), lines.end(), [](const std::string& line) {
      return line.rfind("USER", 0) == 0 || line.rfind("PASS", 0) == 0;
    }));
  }
}

TEST_P(TlsLogin, RepliesThatCameWithThe234AreNotTakenAsReplies) {
  server.reply("220 ready").expect("AUTH TLS-P").raw("234 go\r\n200 PBSZ=0\r\n");
  EXPECT_EQ(login(atExplicitNormal), makeError(mrProtocol));
  EXPECT_NE(recordText().find("before the TLS handshake"), std::string::npos) << recordText();
  EXPECT_TRUE(closedInTime());
  server.verify();
  EXPECT_EQ(server.received(), (Lines{"AUTH TLS-P", "QUIT"}));
}

TEST_P(TlsLogin, CleartextInjectedBeforeTheHandshakeFailsIt) {
  server.reply("220 ready").expect("AUTH TLS-P").reply("234 go");
  server.step("clear text once the ClientHello is on its way", [](ScriptContext& c) {
    pollfd entry{c.control(), POLLIN, 0};
    if (::poll(&entry, 1, 5000) != 1) return std::string("no ClientHello came");
    return c.sendAll("200 PBSZ=0\r\n") ? std::string() : std::string("the client is gone");
  });
  EXPECT_EQ(login(atExplicitNormal), makeError(mrNoSecurity));
  EXPECT_TRUE(closedInTime());
  server.verify();
  EXPECT_FALSE(sawUserOrPass());
}

TEST_P(TlsLogin, TheReceiversVerdictRefusesAGoodCertificate) {
  certificateEvents.answer = false;
  server.reply("220 ready").expect("AUTH TLS-P").reply("234 go").refusedTls();
  EXPECT_EQ(login(atExplicitControl), makeError(mrNoSecurity));
  EXPECT_NE(recordText().find("Authenticate handler"), std::string::npos) << recordText();
  ASSERT_EQ(certificateEvents.judged.size(), 1u);
  EXPECT_TRUE(certificateEvents.judged[0].componentVerdict);
  server.verify();
  EXPECT_FALSE(sawUserOrPass());
}

TEST_P(TlsLogin, TheServerAsksForAClientCertificateAndTheReceiverGivesOne) {
  server.secureWith(serverTls(wireCertificates().server(), wireCertificates().caFile(), true));
  std::string subject;
  certificateEvents.onCertificate = [&] {
    std::shared_ptr<Certificate> mine;
    ASSERT_EQ(Certificate::FromFiles(wireCertificates().client().certificate,
                                     wireCertificates().client().key, &mine),
              0u);
    ASSERT_EQ(ftp.put_Certificate(mine), 0u);
  };
  server.reply("220 ready").expect("AUTH TLS-P").reply("234 go").startTls();
  server.step("client certificate", [&](ScriptContext& c) {
    subject = c.tls()->clientSubject();
    return std::string();
  });
  scriptClearData(server);
  scriptCredentials();
  EXPECT_EQ(login(atExplicitControl), 0u) << recordText();
  server.verify();
  EXPECT_EQ(certificateEvents.certificateRequests, 1);
  EXPECT_NE(subject.find("kivo client"), std::string::npos) << subject;
}

TEST_P(TlsLogin, WithoutTheRequiredClientCertificateTheLoginFails) {
  server.secureWith(serverTls(wireCertificates().server(), wireCertificates().caFile(), true));
  server.reply("220 ready").expect("AUTH TLS-P").reply("234 go").refusedTls();
  EXPECT_EQ(login(atExplicitControl), makeError(mrNoCertificate));
  EXPECT_EQ(certificateEvents.certificateRequests, 1);
  server.verify();
  EXPECT_FALSE(sawUserOrPass());
}

INSTANTIATE_TEST_SUITE_P(Engines, TlsLogin, testing::Values(Engine::Blocking, Engine::EventDriven),
                         engineName);
INSTANTIATE_TEST_SUITE_P(Engines, TlsAuthAnswers,
                         testing::Values(Engine::Blocking, Engine::EventDriven), engineName);
INSTANTIATE_TEST_SUITE_P(Engines, TlsLoggedInEarly,
                         testing::Values(Engine::Blocking, Engine::EventDriven), engineName);

} // namespace
} // namespace kivo::test
