// The extended data commands on the wire, in both engines: EPSV and EPRT over IPv6, EPSV over
// IPv4 with ExtendedPassive and its learned fallback to PASV, and the replies that must fail a
// transfer without anything more being sent.
#include "support/BothEngines.h"
#include "support/ChildProcess.h"

#include <algorithm>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

namespace kivo::test {
namespace {

using Lines = std::vector<std::string>;

// The fixture's constructor needs an address before SetUp can skip the test. Without IPv6 the IPv4
// address lets the construction succeed, and SetUp then skips.
const char* ipv6ServerAddress() {
  return hasIpv6Loopback() ? "::1" : "127.0.0.1";
}

// Event-driven: runs the loop until the object has no operation in flight.
bool runUntilIdle(Ftp& ftp) {
  // busy starts as true on each pass, so a get_Busy that failed without writing a value would
  // count as still busy, not as finished.
  return runUntil([&] {
    bool busy = true;
    ftp.get_Busy(&busy);
    return !busy;
  });
}

// Both engines against a scripted server on ::1.
class Ipv6Engines : public BothEngines {
protected:
  Ipv6Engines() : BothEngines(ipv6ServerAddress()) {}
  void SetUp() override {
    // GTEST_SKIP returns from SetUp, so the base class is not set up on a machine without IPv6.
    if (!hasIpv6Loopback()) GTEST_SKIP() << "this machine has no IPv6 loopback address ::1";
    BothEngines::SetUp();
  }
};

// Both engines against a scripted server on 127.0.0.1.
class Ipv4Engines : public BothEngines {};

TEST_P(Ipv6Engines, PassiveDownloadAsksForEpsvAndConnectsToTheServersAddress) {
  ScriptedData data("::1");
  scriptLogin().expect("SIZE f").reply("213 3").expect("EPSV").reply(data.extendedPassiveReply());
  // The 150 reply comes after the accept step, so the client has to open the data connection on
  // the strength of the EPSV reply and RETR alone.
  server.expect("RETR f").step("accept", data.accept()).reply("150 go");
  server.step("send", data.send("abc")).step("close", data.close()).reply("226 done");
  startInEngine();
  EXPECT_EQ(retrieve("f"), 0u);
  EXPECT_EQ(text(), "abc");
  server.verify();
  // An EPSV reply carries a port but no host. The address the client connected to shows that it
  // took the host from the control connection.
  EXPECT_EQ(data.acceptedLocalAddress(), "::1");
  EXPECT_EQ(commandsAfterLogin(), (Lines{"SIZE f", "EPSV", "RETR f"}));
}

TEST_P(Ipv6Engines, ActiveUploadNamesAnIpv6ListenerWithEprt) {
  ScriptedData data("::1");
  // The client picks the listening port, so the EPRT line cannot be written into the script
  // beforehand. A step takes whatever port arrives and keeps it for the later connect.
  scriptLogin().step("EPRT", data.expectExtendedPort()).reply("200 EPRT ok");
  server.expect("STOR up").reply("150 go").step("connect", data.connect());
  server.step("receive", data.receiveAll()).reply("226 stored");
  startInEngine();
  ASSERT_EQ(ftp.put_Passive(false), 0u);
  EXPECT_EQ(perform([&] { return ftp.Store("up", Variant("uploaded bytes")); }), 0u);
  server.verify();
  EXPECT_EQ(data.received(), "uploaded bytes");
  const std::string argument = data.portArgument();
  // In an EPRT argument the protocol number 2 means IPv6, so port 50000 would give
  // "|2|::1|50000|". Only the start is compared because the port differs from run to run.
  EXPECT_EQ(argument.rfind("|2|::1|", 0), 0u) << argument;
}

TEST_P(Ipv6Engines, RefusedEpsvFailsWithoutFallingBackToPasv) {
  // A PASV reply has room for an IPv4 address only, so it is no way out over IPv6. The NOOP shows
  // that the control connection is still in step after the failure.
  scriptLogin().expect("EPSV").reply("500 EPSV not understood").expect("NOOP").reply("200 ok");
  startInEngine();
  EXPECT_EQ(perform([&] { return ftp.List(); }), makeError(mrProtocol));
  EXPECT_EQ(perform([&] { return ftp.NoOperation(); }), 0u);
  server.verify();
  EXPECT_EQ(commandsAfterLogin(), (Lines{"EPSV", "NOOP"}));
}

TEST_P(Ipv6Engines, RefusedEprtFailsTheTransferBeforeItsVerb) {
  ScriptedData data("::1");
  scriptLogin().step("EPRT", data.expectExtendedPort()).reply("522 Network protocol not supported");
  server.expect("NOOP").reply("200 ok");
  startInEngine();
  ASSERT_EQ(ftp.put_Passive(false), 0u);
  EXPECT_EQ(perform([&] { return ftp.List(); }), makeError(mrProtocol));
  ErrorInfo info;
  ASSERT_TRUE(GetErrorInfo(&info));
  // The description is the server's reply with its line end, not a text made by the library.
  EXPECT_EQ(info.description, "522 Network protocol not supported\r\n");
  EXPECT_EQ(perform([&] { return ftp.NoOperation(); }), 0u);
  server.verify();
  const Lines lines = commandsAfterLogin();
  // The first line is the EPRT with its changing port, so it is left out of the comparison. The
  // count of two proves that LIST was not sent.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], "NOOP");
}

TEST_P(Ipv4Engines, ExtendedPassiveSendsEpsvForEveryTransfer) {
  ScriptedData first, second;
  scriptLogin();
  // Each transfer has its own listener and so its own port. A client that reused the first EPSV
  // reply would not reach the second listener.
  for (ScriptedData* data : {&first, &second}) {
    server.expect("SIZE f").reply("213 2").expect("EPSV").reply(data->extendedPassiveReply());
    server.expect("RETR f").step("accept", data->accept()).reply("150 go");
    server.step("send", data->send("ok")).step("close", data->close()).reply("226 done");
  }
  startInEngine();
  ASSERT_EQ(ftp.put_ExtendedPassive(true), 0u);
  EXPECT_EQ(retrieve("f"), 0u);
  EXPECT_EQ(retrieve("f"), 0u);
  EXPECT_EQ(text(), "ok");
  server.verify();
  EXPECT_EQ(first.acceptedLocalAddress(), "127.0.0.1");
}

TEST_P(Ipv4Engines, WithoutExtendedPassiveTheTransferAsksForPasv) {
  ScriptedData data;
  scriptLogin();
  scriptPassiveDownload(data, "f", "ok", "213 2");
  startInEngine();
  // Starts as true so that the false checked below must have been written by the getter.
  bool extended = true;
  ASSERT_EQ(ftp.get_ExtendedPassive(&extended), 0u);
  EXPECT_FALSE(extended);
  EXPECT_EQ(retrieve("f"), 0u);
  server.verify();
  EXPECT_EQ(commandsAfterLogin(), (Lines{"SIZE f", "PASV", "RETR f"}));
}

struct FallbackCase {
  // Becomes part of the test's name, where GoogleTest accepts only letters, digits and
  // underscores.
  const char* name;
  const char* refusal;
};

// The parameter is a pair of engine and refusal instead of an engine alone, so the test switches
// the engine itself.
class LearnedFallback : public TransferWire,
                        public testing::WithParamInterface<std::tuple<Engine, FallbackCase>> {};

// The refusals that mean "EPSV unknown here": PASV goes next, before the restart offset and
// the verb, and the transfers after it send PASV at once, until the next login.
TEST_P(LearnedFallback, PasvFollowsTheRefusalAndStaysForTheSession) {
  const Engine engine = std::get<0>(GetParam());
  const FallbackCase& c = std::get<1>(GetParam());
  ScriptedData first, second, third;
  // The file already holds the first two of four bytes. Retrieve starts at offset 2, the server
  // sends "cd", and the file must end up as "abcd".
  writeFile("part", "ab");
  scriptLogin().expect("SIZE f").reply("213 4").expect("EPSV").reply(c.refusal);
  server.expect("PASV").reply(first.passiveReply());
  server.expect("REST 2").reply("350 restart").expect("RETR f");
  server.step("accept", first.accept()).reply("150 go");
  server.step("send", first.send("cd")).step("close", first.close()).reply("226 done");
  // No EPSV is scripted for the second transfer, so a client that tried it again would break the
  // script.
  server.expect("SIZE g").reply("213 1").expect("PASV").reply(second.passiveReply());
  server.expect("RETR g").step("accept", second.accept()).reply("150 go");
  server.step("send", second.send("x")).step("close", second.close()).reply("226 done");
  // A new login forgets what the session learned.
  server.acceptNext().reply("220 again").expect("USER u").reply("331 pw");
  server.expect("PASS p").reply("230 in");
  // EPSV is expected again although ExtendedPassive is set only once: the setting outlives the
  // login, while the learned fallback does not.
  server.expect("EPSV").reply(third.extendedPassiveReply()).expect("NLST");
  server.step("accept", third.accept()).reply("150 go");
  server.step("send", third.send("n\r\n")).step("close", third.close()).reply("226 done");
  startLoggedIn();
  ASSERT_EQ(ftp.put_ExtendedPassive(true), 0u);
  const bool eventDriven = engine == Engine::EventDriven;
  if (eventDriven) goEventDriven();
  // In event-driven mode the returned status only says that the operation was started. Waiting
  // until idle keeps the calls from overlapping, and how each one ended shows in the events and
  // the data.
  auto run = [&](const std::function<Status()>& method) {
    const Status status = method();
    if (eventDriven) {
      EXPECT_TRUE(runUntilIdle(ftp));
    }
    return status;
  };
  Variant local(path("part"));
  EXPECT_EQ(run([&] { return ftp.Retrieve("f", &local, 2); }), 0u);
  std::string text;
  // Refers to text instead of holding a copy, so text has to live until the transfer is over.
  Variant memory = Variant::ref(text);
  EXPECT_EQ(run([&] { return ftp.Retrieve("g", &memory); }), 0u);
  EXPECT_EQ(run([&] { return ftp.Login(serverHost, "u", "p", "", server.port()); }), 0u);
  EXPECT_EQ(run([&] { return ftp.NameList(); }), 0u);
  server.verify();
  EXPECT_EQ(readFile("part"), "abcd");
  EXPECT_EQ(text, "x");
  // An event-driven failure after the start appears only as an Error event. The refused EPSV must
  // not leave one either, since the fallback deals with it.
  EXPECT_TRUE(std::none_of(log.events.begin(), log.events.end(),
                           [](const std::string& e) { return e.rfind("Error ", 0) == 0; }));
}

// Two engines times three refusals make six tests, with names such as "BlockingUnknown500".
INSTANTIATE_TEST_SUITE_P(
    Refusals, LearnedFallback,
    testing::Combine(
        testing::Values(Engine::Blocking, Engine::EventDriven),
        testing::Values(FallbackCase{"Unknown500", "500 'EPSV': command not understood"},
                        FallbackCase{"NotImplemented502", "502 EPSV not implemented"},
                        FallbackCase{"Network522", "522 Network protocol not supported, use (1)"})),
    [](const auto& info) {
      return std::string(std::get<0>(info.param) == Engine::Blocking ? "Blocking" : "EventDriven") +
             std::get<1>(info.param).name;
    });

TEST_P(Ipv4Engines, AnEpsvRefusalThatIsNoUnknownCommandFailsTheTransfer) {
  // 425 speaks of the data connection and not of an unknown command, so there is no reason to try
  // PASV and the transfer fails at once.
  scriptLogin().expect("EPSV").reply("425 Cannot open data connection");
  server.expect("NOOP").reply("200 ok");
  startInEngine();
  ASSERT_EQ(ftp.put_ExtendedPassive(true), 0u);
  EXPECT_EQ(perform([&] { return ftp.List(); }), makeError(mrProtocol));
  EXPECT_EQ(perform([&] { return ftp.NoOperation(); }), 0u);
  server.verify();
  EXPECT_EQ(commandsAfterLogin(), (Lines{"EPSV", "NOOP"}));
}

struct BadReplyCase {
  const char* name;
  std::string reply; // "%" stands for the data listener's port
};

class BadExtendedReplies : public TransferWire,
                           public testing::WithParamInterface<std::tuple<Engine, BadReplyCase>> {};

// The transfer fails with the reply's text, no connection is made and nothing of the transfer
// goes out after EPSV; the session goes on.
TEST_P(BadExtendedReplies, FailTheTransferAndSendNothingMore) {
  const Engine engine = std::get<0>(GetParam());
  const BadReplyCase& c = std::get<1>(GetParam());
  ScriptedData data;
  std::string reply = c.reply;
  // The port is that of a real listener, so a client that wrongly accepted the reply would have
  // something to connect to. With port 50000, "(||%|)" becomes "(||50000|)". Replies without "%"
  // go out unchanged.
  if (size_t at = reply.find('%'); at != std::string::npos)
    reply.replace(at, 1, std::to_string(data.passivePort()));
  scriptLogin().expect("SIZE f").reply("213 2").expect("EPSV").reply(reply);
  server.expect("NOOP").reply("200 ok");
  startLoggedIn();
  ASSERT_EQ(ftp.put_ExtendedPassive(true), 0u);
  if (engine == Engine::EventDriven) goEventDriven();
  std::string text;
  Variant result = Variant::ref(text);
  // For the blocking engine this is the final result. For the event-driven one it is only the
  // start, which succeeds because the bad reply has not arrived yet.
  const Status started = ftp.Retrieve("f", &result);
  if (engine == Engine::EventDriven) {
    EXPECT_EQ(started, 0u);
    EXPECT_TRUE(runUntilIdle(ftp));
    EXPECT_NE(std::find(log.events.begin(), log.events.end(),
                        "Error " + std::to_string(mrProtocol) + " " + reply + "\r\n"),
              log.events.end());
    // With a timeout set, the NoOperation below waits for its reply in this engine too, so the
    // checks after the branch serve both.
    ASSERT_EQ(ftp.put_TimeOut(30000), 0u);
  } else {
    EXPECT_EQ(started, makeError(mrProtocol));
    ErrorInfo info;
    ASSERT_TRUE(GetErrorInfo(&info));
    EXPECT_EQ(info.description, reply + "\r\n");
  }
  EXPECT_EQ(ftp.NoOperation(), 0u);
  server.verify();
  EXPECT_EQ(commandsAfterLogin(), (Lines{"SIZE f", "EPSV", "NOOP"}));
}

// The valid form is "(|||port|)": one delimiter character used throughout, two empty fields and a
// port from 1 to 65535. Each case breaks one part of it. The last has a usable port but fills the
// fields that must be empty. Seven replies in two engines make 14 tests.
INSTANTIATE_TEST_SUITE_P(
    Replies, BadExtendedReplies,
    testing::Combine(
        testing::Values(Engine::Blocking, Engine::EventDriven),
        testing::Values(
            BadReplyCase{"NoParentheses", "229 Entering Extended Passive Mode |||%|"},
            BadReplyCase{"NoDelimiters", "229 Entering Extended Passive Mode (%)"},
            BadReplyCase{"TwoDelimiters", "229 Entering Extended Passive Mode (||%|)"},
            BadReplyCase{"MixedDelimiters", "229 Entering Extended Passive Mode (|!|%|)"},
            BadReplyCase{"PortOver65535", "229 Entering Extended Passive Mode (|||70000|)"},
            BadReplyCase{"PortZero", "229 Entering Extended Passive Mode (|||0|)"},
            BadReplyCase{"AnAddressInside",
                         "229 Entering Extended Passive Mode (|1|10.0.0.9|%|)"})),
    [](const auto& info) {
      return std::string(std::get<0>(info.param) == Engine::Blocking ? "Blocking" : "EventDriven") +
             std::get<1>(info.param).name;
    });

INSTANTIATE_TEST_SUITE_P(Engines, Ipv6Engines,
                         testing::Values(Engine::Blocking, Engine::EventDriven), engineName);
INSTANTIATE_TEST_SUITE_P(Engines, Ipv4Engines,
                         testing::Values(Engine::Blocking, Engine::EventDriven), engineName);

} // namespace
} // namespace kivo::test
