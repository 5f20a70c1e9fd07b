// Protected data connections against the scripted server, in both engines: passive and active
// transfers under TLS resume the control connection's session, an upload ends with
// close_notify, a data connection with another certificate fails the transfer with the
// connection's error and writes nothing, the certificate the application accepted on the
// control connection is accepted on the data connections, with a clear control connection
// the application judges every data connection, and ABOR goes without the Telnet Synch.
#include "support/TlsWire.h"

#include <kivoftp/Strings.h>

namespace kivo::test {
namespace {

using Lines = std::vector<std::string>;

class TlsTransfer : public TlsWire {
protected:
  void SetUp() override {
    TlsWire::SetUp();
    data.secureWith(tls);
  }
  /// Logs in with atExplicitNormal; the events of the login are cleared.
  void loginProtected() {
    ASSERT_EQ(login(atExplicitNormal), 0u) << recordText();
    log.events.clear();
  }
  Status retrieveInto(const std::string& name, const std::string& local) {
    return perform([&] {
      target_ = Variant(path(local));
      return ftp.Retrieve(name, &target_);
    });
  }

  ScriptedData data;
  Variant target_;
};

TEST_P(TlsTransfer, APassiveDownloadResumesTheControlConnectionsSession) {
  for (const int version : {TLS1_3_VERSION, TLS1_2_VERSION}) {
    SCOPED_TRACE(version == TLS1_3_VERSION ? "TLS 1.3" : "TLS 1.2");
    ScriptTlsOptions options;
    options.identity = wireCertificates().server();
    options.maxVersion = version;
    auto versioned = std::make_shared<ScriptTls>(options);
    ScriptedServer other;
    ScriptedData otherData;
    other.secureWith(versioned);
    otherData.secureWith(versioned);
    const std::string bytes = patternBytes(3 * 1024 * 1024 + 17);
    scriptExplicitNormal(other);
    other.expect("SIZE f").reply("213 " + std::to_string(bytes.size())).expect("PASV");
    other.reply(otherData.passiveReply()).expect("RETR f").step("accept", otherData.accept());
    other.reply("150 go").step("send", otherData.send(bytes)).step("close", otherData.close());
    other.reply("226 done");
    other.start();
    ASSERT_EQ(loginTo(other, atExplicitNormal), 0u) << recordText();
    EXPECT_EQ(retrieveInto("f", "f"), 0u) << recordText();
    other.verify();
    EXPECT_TRUE(sameBytes(readFile("f"), bytes));
    EXPECT_TRUE(otherData.resumed());
    ftp.Abort();
  }
}

TEST_P(TlsTransfer, AnUploadArrivesWholeAndEndsWithCloseNotify) {
  const std::string bytes = patternBytes(2 * 1024 * 1024 + 3);
  writeFile("up", bytes);
  scriptExplicitNormal().expect("PASV").reply(data.passiveReply()).expect("STOR up");
  server.step("accept", data.accept()).reply("150 go").step("receive", data.receiveAll());
  server.reply("226 stored");
  loginProtected();
  EXPECT_EQ(perform([&] { return ftp.Store("up", Variant(path("up"))); }), 0u) << recordText();
  server.verify();
  EXPECT_TRUE(sameBytes(data.received(), bytes));
  EXPECT_TRUE(data.closeNotifyReceived());
  EXPECT_TRUE(data.resumed());
}

// The server connects, sends 150, then expects the client's handshake (as vsftpd does); or it
// connects once the PORT has come, before the transfer command (as pyftpdlib does).
TEST_P(TlsTransfer, AnActiveDownloadRunsTheClientHandshakeOnTheAcceptedConnection) {
  for (const bool connectAtPort : {false, true}) {
    SCOPED_TRACE(connectAtPort ? "connected at PORT" : "connected at RETR");
    ScriptedServer other;
    ScriptedData otherData;
    other.secureWith(tls);
    otherData.secureWith(tls);
    const std::string bytes = patternBytes(1024 * 1024 + 5);
    scriptExplicitNormal(other);
    other.expect("SIZE f").reply("213 " + std::to_string(bytes.size()));
    other.step("PORT", otherData.expectPort());
    if (connectAtPort) other.step("connect", otherData.connectOnly());
    other.reply("200 PORT ok").expect("RETR f");
    if (!connectAtPort) other.step("connect", otherData.connectOnly());
    other.step("no bytes before the 150", otherData.expectNothingYet())
        .reply("150 go")
        .step("TLS", otherData.startTls())
        .step("send", otherData.send(bytes));
    other.step("close", otherData.close()).reply("226 done");
    other.start();
    ASSERT_EQ(loginTo(other, atExplicitNormal), 0u) << recordText();
    ASSERT_EQ(ftp.put_Passive(false), 0u);
    EXPECT_EQ(retrieveInto("f", "f"), 0u) << recordText();
    other.verify();
    EXPECT_TRUE(sameBytes(readFile("f"), bytes));
    EXPECT_TRUE(otherData.resumed());
    ftp.Abort();
  }
}

TEST_P(TlsTransfer, ADataConnectionWithAnotherCertificateFailsTheTransfer) {
  data.secureWith(serverTls(wireCertificates().wrongHost()));
  scriptExplicitNormal().expect("SIZE f").reply("213 10").expect("PASV");
  server.reply(data.passiveReply()).expect("RETR f").step("accept", data.acceptRefusingTls());
  server.reply("522 SSL connection failed");
  loginProtected();
  EXPECT_EQ(retrieveInto("f", "f"), makeError(mrNoSecurity));
  EXPECT_NE(recordText().find("host name"), std::string::npos) << recordText();
  server.verify();
  EXPECT_FALSE(exists("f"));
}

// MGet whose listing's data connection presents a certificate that does not verify fails
// with the connection's error: it is no listing that matched nothing.
TEST_P(TlsTransfer, AnMGetWhoseListingsCertificateIsRejectedFailsWithIt) {
  if (eventDriven()) GTEST_SKIP() << "MGet waits for its listings only in blocking operation";
  data.secureWith(serverTls(wireCertificates().wrongHost()));
  scriptExplicitNormal().expect("PWD").reply("257 \"/home\" here").expect("PASV");
  server.reply(data.passiveReply()).expect("LIST *.txt").step("accept", data.acceptRefusingTls());
  server.reply("522 SSL connection failed").expect("CWD /home").reply("250 ok");
  loginProtected();
  auto errors = std::make_shared<Strings>();
  EXPECT_EQ(ftp.MGet("*.txt", path(""), Variant::missing(), Variant(ObjectPtr(errors))),
            makeError(mrNoSecurity));
  EXPECT_EQ(recordText().rfind("Cannot list *.txt: ", 0), 0u) << recordText();
  EXPECT_NE(recordText().find("host name"), std::string::npos) << recordText();
  server.verify();
  EXPECT_EQ(std::vector<std::string>(errors->begin(), errors->end()), Lines{});
}

TEST_P(TlsTransfer, TheCertificateAcceptedOnTheControlConnectionIsAcceptedForData) {
  tls = serverTls(wireCertificates().selfSigned());
  server.secureWith(tls);
  data.secureWith(tls);
  certificateEvents.answer = true;
  scriptExplicitNormal().expect("PASV").reply(data.passiveReply()).expect("LIST");
  server.step("accept", data.accept()).reply("150 here").step("send", data.send("a\r\nb\r\n"));
  server.step("close", data.close()).reply("226 listed");
  loginProtected();
  EXPECT_EQ(perform([&] { return ftp.List(); }), 0u) << recordText();
  server.verify();
  ASSERT_EQ(certificateEvents.judged.size(), 1u);
  EXPECT_FALSE(certificateEvents.judged[0].trustedRoot);
  int32_t count = 0;
  std::shared_ptr<ListEntries> listing;
  ASSERT_EQ(ftp.get_Listing(&listing), 0u);
  ASSERT_EQ(listing->get_Count(&count), 0u);
  EXPECT_EQ(count, 2);
}

// atSecureData: the control connection is clear, so every data connection asks the
// application; without an answer the connection's own verdict stands.
TEST_P(TlsTransfer, WithAClearControlConnectionTheApplicationJudgesTheData) {
  for (const bool refuse : {false, true}) {
    SCOPED_TRACE(refuse ? "refused by the receiver" : "the connection's verdict");
    ScriptedServer other;
    ScriptedData otherData;
    otherData.secureWith(tls);
    scriptCredentials(other.reply("220 ready"));
    other.expect("PASV").reply(otherData.passiveReply()).expect("NLST");
    if (refuse) {
      other.step("accept", otherData.acceptRefusingTls()).reply("522 no TLS");
    } else {
      other.step("accept", otherData.accept())
          .reply("150 here")
          .step("send", otherData.send("x\r\n"));
      other.step("close", otherData.close()).reply("226 listed");
    }
    other.start();
    certificateEvents.judged.clear();
    certificateEvents.answer.reset();
    if (refuse) certificateEvents.answer = false;
    ASSERT_EQ(loginTo(other, atSecureData), 0u) << recordText();
    EXPECT_EQ(perform([&] { return ftp.NameList(); }), refuse ? makeError(mrNoSecurity) : 0u);
    other.verify();
    ASSERT_EQ(certificateEvents.judged.size(), 1u);
    EXPECT_TRUE(certificateEvents.judged[0].componentVerdict);
    ftp.Abort();
  }
}

// A server that asks for a client certificate on both connections sees the one put on the
// object, on the data connection too; after ClearCertificate neither connection presents one.
TEST_P(TlsTransfer, ClearCertificateForgetsTheClientCertificateOfBothConnections) {
  for (const bool cleared : {false, true}) {
    SCOPED_TRACE(cleared ? "cleared" : "kept");
    // The data connection's context is another one, so it cannot resume the control
    // connection's session and asks for the certificate itself.
    auto asking = serverTls(wireCertificates().server(), wireCertificates().caFile());
    ScriptedServer other;
    ScriptedData otherData;
    other.secureWith(asking);
    otherData.secureWith(serverTls(wireCertificates().server(), wireCertificates().caFile()));
    std::string controlSubject = "?";
    scriptExplicitNormal(other).step("client certificate", [&](ScriptContext& c) {
      controlSubject = c.tls()->clientSubject();
      return std::string();
    });
    other.expect("PASV").reply(otherData.passiveReply()).expect("NLST");
    other.step("accept", otherData.accept())
        .reply("150 here")
        .step("send", otherData.send("x\r\n"));
    other.step("close", otherData.close()).reply("226 listed");
    other.start();
    std::shared_ptr<Certificate> mine;
    ASSERT_EQ(Certificate::FromFiles(wireCertificates().client().certificate,
                                     wireCertificates().client().key, &mine),
              0u);
    ASSERT_EQ(ftp.put_Certificate(mine), 0u);
    if (cleared) {
      ASSERT_EQ(ftp.ClearCertificate(), 0u);
    }
    std::shared_ptr<Certificate> held;
    ASSERT_EQ(ftp.get_Certificate(&held), 0u);
    EXPECT_EQ(held == nullptr, cleared);
    ASSERT_EQ(loginTo(other, atExplicitNormal), 0u) << recordText();
    EXPECT_EQ(perform([&] { return ftp.NameList(); }), 0u) << recordText();
    other.verify();
    EXPECT_EQ(controlSubject.find("kivo client") != std::string::npos, !cleared) << controlSubject;
    EXPECT_EQ(otherData.clientSubject().find("kivo client") != std::string::npos, !cleared)
        << otherData.clientSubject();
    ftp.Abort();
  }
}

TEST_P(TlsTransfer, TheBrokenProtocolsAreRefusedBeforeAnythingIsSent) {
  ASSERT_EQ(ftp.put_Authentication(atImplicitNormal), 0u);
  for (const int32_t broken : {secureSSL2, secureSSL3, securePCT}) {
    ASSERT_EQ(ftp.put_Protocol(broken), 0u);
    ASSERT_EQ(ftp.put_TimeOut(eventDriven() ? 0 : 30000), 0u);
    // Nothing listens on the port: a connection attempt would fail otherwise.
    EXPECT_EQ(perform([&] { return ftp.Login("127.0.0.1", "u", "p", "", 1); }),
              makeError(mrNoSecurity))
        << broken;
    const std::string told = eventDriven() ? log.events.back() : recordText();
    EXPECT_NE(told.find("broken"), std::string::npos) << told;
  }
}

TEST_P(TlsTransfer, AbortUnderTlsSendsAborWithoutTheTelnetSynch) {
  scriptExplicitNormal().expect("SIZE big").reply("213 4000000").expect("PASV");
  server.reply(data.passiveReply()).expect("RETR big").step("accept", data.accept());
  server.reply("150 go").step("send", data.sendUntilClosed(patternBytes(4000000)));
  server.expect("ABOR").step("close", data.close()).reply("426 aborted").reply("226 ABOR done");
  loginProtected();
  ASSERT_EQ(ftp.put_UseIpSync(true), 0u);
  bool called = false;
  log.onProgress = [&](int32_t cmd, int32_t status) {
    if (cmd != ftpRetrieve || status != ftpInProgress || called) return;
    called = true;
    EXPECT_EQ(ftp.AbortCommand(), 0u);
  };
  EXPECT_EQ(retrieveInto("big", "big"), makeError(mrAbort));
  server.verify();
  EXPECT_TRUE(called);
}

TEST_P(TlsTransfer, TheTraceShowsThePlaintextWithThePasswordMasked) {
  const std::string trace = path("trace.txt");
  ASSERT_EQ(ftp.Trace(Variant(trace)), 0u);
  scriptExplicitNormal();
  loginProtected();
  server.verify();
  const std::string traced = readFile("trace.txt");
  EXPECT_NE(traced.find("PASS ****"), std::string::npos) << traced;
  EXPECT_EQ(traced.find("PASS p"), std::string::npos) << traced;
  EXPECT_NE(traced.find("PROT P"), std::string::npos) << traced;
  EXPECT_NE(traced.find("\n< 200 protected\n"), std::string::npos)
      << "a reply that came under TLS, as the session framed it: " << traced;
}

// An "ftps://" URL is implicit TLS, as the tool takes it: the greeting and the password come
// under TLS and the data connections are protected.
TEST_P(TlsTransfer, GetAndPutOfAnFtpsUrlRunUnderImplicitTls) {
  const std::string bytes = patternBytes(70000, 3);
  writeFile("up", bytes);
  auto script = [&](ScriptedServer& on, ScriptedData& onData, bool download) {
    on.startTls().reply("220 secure from the start");
    on.expect("PBSZ 0").reply("200 ok").expect("PROT P").reply("200 ok");
    scriptCredentials(on).expect("CWD /").reply("250 ok");
    if (download) {
      on.expect("PASV").reply(onData.passiveReply()).expect("LIST f");
      on.step("accept", onData.accept()).reply("150 go");
      on.step("send", onData.send("-rw-r--r-- 1 u g " + std::to_string(bytes.size()) +
                                  " Jan 01 12:00 f\r\n"))
          .step("close", onData.close())
          .reply("226 done");
      on.expect("SIZE f").reply("213 " + std::to_string(bytes.size())).expect("PASV");
      on.reply(onData.passiveReply()).expect("RETR f").step("accept", onData.accept());
      on.reply("150 go").step("send", onData.send(bytes)).step("close", onData.close());
    } else {
      on.expect("PASV").reply(onData.passiveReply()).expect("STOR up");
      on.step("accept", onData.accept()).reply("150 go").step("receive", onData.receiveAll());
    }
    on.reply("226 done").expect("QUIT").reply("221 bye").close();
  };
  ScriptedData upData, downData;
  upData.secureWith(tls);
  downData.secureWith(tls);
  script(server, upData, false);
  ScriptedServer down;
  down.secureWith(tls);
  script(down, downData, true);
  server.start();
  down.start();
  if (eventDriven()) {
    ASSERT_EQ(ftp.put_TimeOut(0), 0u);
  }
  EXPECT_EQ(perform([&] {
              return ftp.Put("ftps://u:p@127.0.0.1:" + std::to_string(server.port()) + "/up",
                             Variant(path("up")));
            }),
            0u)
      << recordText();
  server.verify();
  EXPECT_TRUE(sameBytes(upData.received(), bytes));
  target_ = Variant(path("down"));
  EXPECT_EQ(perform([&] {
              return ftp.Get("FTPS://u:p@127.0.0.1:" + std::to_string(down.port()) + "/f",
                             &target_);
            }),
            0u)
      << recordText();
  down.verify();
  EXPECT_TRUE(sameBytes(readFile("down"), bytes));
  EXPECT_TRUE(downData.resumed());
  // Put back once the call's connection has closed: at its end in blocking operation; an
  // event-driven call ends after it has returned, and the session keeps what it ran with.
  int32_t authentication = -1;
  EXPECT_EQ(ftp.get_Authentication(&authentication), 0u);
  EXPECT_EQ(authentication, eventDriven() ? atImplicitNormal : atNone);
}

INSTANTIATE_TEST_SUITE_P(Engines, TlsTransfer,
                         testing::Values(Engine::Blocking, Engine::EventDriven), engineName);

} // namespace
} // namespace kivo::test
