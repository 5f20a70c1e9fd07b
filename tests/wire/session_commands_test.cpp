// Simple commands over a real loopback connection: bytes on the wire, results, events, and
// the error record, in blocking and event-driven operation.
#include "support/WireSession.h"

#include <string>
#include <vector>

namespace kivo::test {
namespace {

using Commands = WireSession;

ErrorInfo lastError() {
  ErrorInfo info;
  EXPECT_TRUE(GetErrorInfo(&info));
  return info;
}

TEST_F(Commands, NoOperationBlockingReportsTheReply) {
  scriptLogin().expect("NOOP").reply("200 ok");
  startLoggedIn();
  EXPECT_EQ(ftp.NoOperation(), 0u);
  EXPECT_EQ(log.events, EventLog::replyPair(ftpNoOperation, ftpOk, "200 ok\r\n"));
}

TEST_F(Commands, NoOperationEventDrivenReportsAcceptedAndRefused) {
  scriptLogin().expect("NOOP").reply("200 ok").expect("NOOP").reply("500 no");
  startLoggedIn();
  goEventDriven();
  EXPECT_EQ(ftp.NoOperation(), 0u);
  ASSERT_TRUE(waitForEvents(2));
  EXPECT_EQ(log.events, EventLog::replyPair(ftpNoOperation, ftpOk, "200 ok\r\n"));
  log.events.clear();
  EXPECT_EQ(ftp.NoOperation(), 0u);
  ASSERT_TRUE(waitForEvents(3));
  EXPECT_EQ(log.events, concat({EventLog::replyPair(ftpNoOperation, ftpError, "500 no\r\n"),
                                {"Error 11101 500 no\r\n"}}));
}

TEST_F(Commands, RefusalFailsWithTheServersTextAndRecordsIt) {
  scriptLogin().expect("DELE missing.txt").reply("550 No such file");
  startLoggedIn();
  EXPECT_EQ(ftp.Delete("missing.txt"), makeError(mrProtocol));
  EXPECT_EQ(log.events, concat({EventLog::replyPair(ftpDelete, ftpError, "550 No such file\r\n"),
                                {"Error 11101 550 No such file\r\n"}}));
  const ErrorInfo info = lastError();
  EXPECT_EQ(info.description, "550 No such file\r\n");
  EXPECT_EQ(info.helpContext, 11101u);
  EXPECT_EQ(info.helpFile, "Marlet.hlp");
  EXPECT_EQ(info.source, "Kivo.Ftp.1");
}

struct NormalisedCase {
  const char* name;
  Status (*call)(Ftp&);
  const char* line;
  const char* answer;
};

class NormalisedCodes : public WireSession, public ::testing::WithParamInterface<NormalisedCase> {};

TEST_P(NormalisedCodes, SatisfyTheWait) {
  scriptLogin().expect(GetParam().line).reply(GetParam().answer).expect("NOOP").reply("200 ok");
  startLoggedIn();
  EXPECT_EQ(GetParam().call(ftp), 0u);
  EXPECT_EQ(ftp.NoOperation(), 0u) << "the wait must have consumed exactly one reply";
}

INSTANTIATE_TEST_SUITE_P(
    Replies, NormalisedCodes,
    ::testing::Values(
        NormalisedCase{"cdup200", [](Ftp& f) { return f.ChangeDirectoryUp(); }, "CDUP", "200 ok"},
        NormalisedCase{"dele200", [](Ftp& f) { return f.Delete("a"); }, "DELE a", "200 ok"},
        NormalisedCase{"mkd250", [](Ftp& f) { return f.MakeDirectory("d"); }, "MKD d", "250 made"},
        NormalisedCase{"mkd257", [](Ftp& f) { return f.MakeDirectory("d"); }, "MKD d",
                       "257 \"d\" made"},
        NormalisedCase{"rmd250", [](Ftp& f) { return f.RemoveDirectory("d"); }, "RMD d",
                       "250 gone"},
        NormalisedCase{"smnt202", [](Ftp& f) { return f.StructureMount("m"); }, "SMNT m",
                       "202 superfluous"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Commands, EmptyArgumentSendsTheBareVerb) {
  scriptLogin().expect("CWD").reply("250 ok");
  startLoggedIn();
  EXPECT_EQ(ftp.put_Directory(""), 0u);
}

// A method called while another runs starts once that one has ended: MKD goes out after the
// reply to DELE, without waiting for a later call.
TEST_F(Commands, EventDrivenQueueSendsOneCommandAtATime) {
  scriptLogin()
      .expect("DELE a.txt")
      .expectNothingFor(std::chrono::milliseconds(100))
      .reply("250 deleted")
      .expect("MKD d")
      .reply("257 \"d\"");
  startLoggedIn();
  goEventDriven();
  EXPECT_EQ(ftp.Delete("a.txt"), 0u);
  EXPECT_EQ(ftp.MakeDirectory("d"), 0u);
  ASSERT_TRUE(waitForEvents(4));
  EXPECT_EQ(log.events, concat({EventLog::replyPair(ftpDelete, ftpInProgress, "250 deleted\r\n"),
                                EventLog::replyPair(ftpMakeDirectory, ftpOk, "257 \"d\"\r\n")}))
      << "MKD is still to come, so the reply to DELE is not the last";
  server.verify();
  EXPECT_EQ(server.received().back(), "MKD d");
}

TEST_F(Commands, RenameSendsBothNamesAndEndsOnTheSecondReply) {
  scriptLogin()
      .expect("RNFR old")
      .reply("350 ready")
      .expect("RNTO new")
      .reply("250 renamed")
      .expect("RNFR gone")
      .reply("550 not there")
      .expect("NOOP")
      .reply("200 ok");
  startLoggedIn();
  EXPECT_EQ(ftp.Rename("old", "new"), 0u);
  EXPECT_EQ(ftp.Rename("gone", "other"), makeError(mrProtocol));
  EXPECT_EQ(ftp.NoOperation(), 0u) << "the refused rename must leave no RNTO queued";
}

TEST_F(Commands, ResultsReceiveTheWholeReply) {
  scriptLogin()
      .expect("HELP")
      .raw("214-Commands:\r\n USER PASS\r\n214 End\r\n")
      .expect("SITE CHMOD 644 f")
      .reply("200 done")
      .expect("STAT dir")
      .raw("211-status\r\n211 end\r\n")
      .expect("FEAT")
      .raw("211-Features\r\n MDTM\r\n211 End\r\n");
  startLoggedIn();
  std::string help, site, status;
  Variant feat = std::string();
  Variant helpResult = Variant::ref(help), siteResult = Variant::ref(site),
          statusResult = Variant::ref(status);
  EXPECT_EQ(ftp.Help(&helpResult), 0u);
  EXPECT_EQ(help, "214-Commands:\r\n USER PASS\r\n214 End\r\n");
  EXPECT_EQ(ftp.Site("CHMOD 644 f", &siteResult), 0u);
  EXPECT_EQ(site, "200 done\r\n");
  EXPECT_EQ(ftp.Status(&statusResult, "dir"), 0u);
  EXPECT_EQ(status, "211-status\r\n211 end\r\n");
  EXPECT_EQ(ftp.Command("FEAT", &feat), 0u);
  ASSERT_NE(feat.stringTarget(), nullptr);
  EXPECT_EQ(*feat.stringTarget(), "211-Features\r\n MDTM\r\n211 End\r\n");
}

struct BadResultCase {
  const char* name;
  Status (*call)(Ftp&, Variant*);
  uint32_t code;
  bool failsEventDriven;
};

class BadResults : public WireSession, public ::testing::WithParamInterface<BadResultCase> {};

TEST_P(BadResults, FailWithTheirArgumentsErrorAndSendNothing) {
  scriptLogin().expect("NOOP").reply("200 ok").expect("NOOP").reply("200 ok");
  startLoggedIn();
  Variant number = int32_t{5};
  EXPECT_EQ(GetParam().call(ftp, &number), makeError(GetParam().code));
  EXPECT_EQ(log.events.front(), "Error " + std::to_string(GetParam().code) + " Parameter " +
                                    std::to_string(GetParam().code - 12000) +
                                    " of the method used is invalid or not appropriate.");
  EXPECT_EQ(ftp.NoOperation(), 0u);
  goEventDriven();
  EXPECT_EQ(GetParam().call(ftp, &number),
            GetParam().failsEventDriven ? makeError(GetParam().code) : 0u);
  EXPECT_EQ(ftp.NoOperation(), 0u);
  ASSERT_TRUE(runUntil([&] { return server.finished(); }));
  EXPECT_EQ(server.received().back(), "NOOP");
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, BadResults,
    ::testing::Values(
        BadResultCase{"command", [](Ftp& f, Variant* r) { return f.Command("NOOP", r); }, 12002,
                      false},
        BadResultCase{"help", [](Ftp& f, Variant* r) { return f.Help(r, "USER"); }, 12001, false},
        BadResultCase{"site", [](Ftp& f, Variant* r) { return f.Site("X", r); }, 12002, true},
        BadResultCase{"status", [](Ftp& f, Variant* r) { return f.Status(r, "d"); }, 12001, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Commands, StatusWaitsForItsOwnCodeUntilTheTimeOut) {
  scriptLogin().expect("STAT").reply("213 12345");
  startLoggedIn();
  ASSERT_EQ(ftp.put_TimeOut(400), 0u);
  Variant result = std::string();
  const Status status = ftp.Status(&result);
  EXPECT_EQ(errorCode(status), static_cast<uint32_t>(mrTimeout));
  ASSERT_NE(result.stringTarget(), nullptr);
  EXPECT_EQ(*result.stringTarget(), "213 12345\r\n") << "the first reply fills the Result";
}

TEST_F(Commands, DirectoryIsCachedUntilChangedAndLendsItsTimeOut) {
  scriptLogin()
      .expect("PWD")
      .reply("257 \"/home/user\" is current")
      .expect("CDUP")
      .reply("250 up")
      .expect("PWD")
      .reply("257 \"/home\"")
      .expect("CWD /tmp")
      .reply("250 ok")
      .expect("PWD")
      .reply("257 no quotes here");
  startLoggedIn();
  std::string directory;
  EXPECT_EQ(ftp.get_Directory(&directory), 0u);
  EXPECT_EQ(directory, "/home/user");
  EXPECT_EQ(ftp.get_Directory(&directory), 0u);
  EXPECT_EQ(ftp.ChangeDirectoryUp(), 0u);
  goEventDriven();
  EXPECT_EQ(ftp.get_Directory(&directory), 0u);
  EXPECT_EQ(directory, "/home") << "the get waits also in event-driven operation";
  int32_t timeOut = -1;
  EXPECT_EQ(ftp.get_TimeOut(&timeOut), 0u);
  EXPECT_EQ(timeOut, 0);
  EXPECT_EQ(ftp.put_Directory("/tmp"), 0u);
  EXPECT_EQ(ftp.get_Directory(&directory), 0u);
  EXPECT_EQ(directory, "");
  server.verify();
  EXPECT_TRUE(server.finished());
}

TEST_F(Commands, SystemReturnsTheReplyText) {
  scriptLogin().expect("SYST").reply("200 UNIX Type: L8");
  startLoggedIn();
  std::string system;
  EXPECT_EQ(ftp.get_System(&system), 0u);
  EXPECT_EQ(system, "200 UNIX Type: L8\r\n");
}

TEST_F(Commands, RestartProbeAcceptedResetsTheOffsetAndIsCached) {
  scriptLogin()
      .expect("REST 100")
      .reply("350 Restarting at 100")
      .expect("REST 0")
      .reply("350 Restarting at 0")
      .expect("NOOP")
      .reply("200 ok");
  startLoggedIn();
  bool restart = false;
  EXPECT_EQ(ftp.get_Restart(&restart), 0u);
  EXPECT_TRUE(restart);
  EXPECT_EQ(log.events,
            concat({EventLog::replyPair(ftpRestart, ftpOk, "350 Restarting at 100\r\n"),
                    EventLog::replyPair(ftpRestart, ftpOk, "350 Restarting at 0\r\n")}));
  restart = false;
  EXPECT_EQ(ftp.get_Restart(&restart), 0u);
  EXPECT_TRUE(restart);
  EXPECT_EQ(ftp.NoOperation(), 0u) << "the cached answer sends nothing";
}

TEST_F(Commands, RestartProbeRefusedIsFalseAndCached) {
  scriptLogin().expect("REST 100").reply("502 no").expect("NOOP").reply("200 ok");
  startLoggedIn();
  bool restart = true;
  EXPECT_EQ(ftp.get_Restart(&restart), 0u);
  EXPECT_FALSE(restart);
  EXPECT_EQ(log.events, EventLog::replyPair(ftpRestart, ftpError, "502 no\r\n"));
  EXPECT_EQ(ftp.get_Restart(&restart), 0u);
  EXPECT_FALSE(restart);
  EXPECT_EQ(ftp.NoOperation(), 0u);
}

TEST_F(Commands, CommandsOnAClosedConnectionReturnAtOnce) {
  std::string directory = "kept";
  EXPECT_EQ(ftp.get_Directory(&directory), 0u);
  EXPECT_EQ(directory, "kept");
  bool restart = true;
  EXPECT_EQ(ftp.get_Restart(&restart), 0u);
  EXPECT_FALSE(restart);
}

TEST_F(Commands, AbortClosesTheConnectionAtOnce) {
  scriptLogin().expectClose();
  startLoggedIn();
  EXPECT_EQ(ftp.Abort(), 0u);
  int32_t state = -1;
  EXPECT_EQ(ftp.get_State(&state), 0u);
  EXPECT_EQ(state, tcpClosed);
  EXPECT_TRUE(log.events.empty()) << "Abort fires no event of its own";
}

} // namespace
} // namespace kivo::test
