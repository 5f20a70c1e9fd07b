// Faults of an engine whose state was spread over a shared object: every way out of an
// operation frees the way for the next, a reply only ever answers its own command, time-outs
// end calls on time in both engines, and the control connection's close is noticed.
#include "support/BothEngines.h"

#include <kivoftp/EventLoop.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace kivo::test {
namespace {

using Lines = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

class Faults : public BothEngines {
protected:
  int32_t state() {
    int32_t value = -1;
    ftp.get_State(&value);
    return value;
  }
};

TEST_P(Faults, ATransferCalledWhileClosedLeavesNothingBehind) {
  ScriptedData data;
  scriptLogin();
  scriptPassiveDownload(data, "f", "ok", "213 2");
  server.start();
  if (eventDriven()) goEventDriven();
  EXPECT_TRUE(failed(retrieve("f")));
  loginAgain();
  EXPECT_EQ(retrieve("f"), 0u);
  EXPECT_EQ(text(), "ok");
}

TEST_P(Faults, AMalformedPassiveReplyFreesTheWay) {
  ScriptedData data;
  scriptLogin().expect("SIZE a").reply("213 1").expect("PASV").reply(
      "227 Entering Passive Mode 127,0,0,1,4,1");
  scriptPassiveDownload(data, "b", "x", "213 1");
  startInEngine();
  EXPECT_EQ(retrieve("a"), makeError(mrProtocol));
  EXPECT_EQ(retrieve("b"), 0u);
  EXPECT_EQ(text(), "x");
}

TEST_P(Faults, AnAbortBeforeTheDataConnectionThenARefusalFreesTheWay) {
  ScriptedData data;
  scriptLogin().expect("SIZE a").reply("213 1").expect("PASV").reply("500 no passive today");
  scriptPassiveDownload(data, "b", "x", "213 1");
  startInEngine();
  bool aborted = false;
  log.onProgress = [&](int32_t cmd, int32_t) {
    if (cmd != ftpSize || aborted) return;
    aborted = true;
    EXPECT_EQ(ftp.AbortCommand(), 0u) << "nothing to send without a data connection";
  };
  EXPECT_EQ(retrieve("a"), makeError(mrAbort));
  log.onProgress = nullptr;
  EXPECT_EQ(retrieve("b"), 0u);
  server.verify();
  EXPECT_EQ(commandsAfterLogin(), (Lines{"SIZE a", "PASV", "SIZE b", "PASV", "RETR b"}));
}

TEST_P(Faults, ASilentCloseBeforeTheDataConnectionFreesTheWay) {
  ScriptedData data;
  scriptLogin().expect("SIZE a").reply("213 1").expect("PASV").close().acceptNext();
  scriptLogin();
  scriptPassiveDownload(data, "b", "x", "213 1");
  startInEngine();
  EXPECT_EQ(retrieve("a"), makeError(mrNotConnected));
  loginAgain();
  EXPECT_EQ(retrieve("b"), 0u);
  EXPECT_EQ(text(), "x");
}

TEST_P(Faults, AHardAbortBeforeTheDataConnectionFreesTheWay) {
  ScriptedData data;
  scriptLogin().expect("SIZE a").reply("213 1").expectClose().acceptNext();
  scriptLogin();
  scriptPassiveDownload(data, "b", "x", "213 1");
  startInEngine();
  log.onProgress = [&](int32_t cmd, int32_t) {
    if (cmd == ftpSize) ftp.Abort();
  };
  EXPECT_EQ(retrieve("a"), eventDriven() ? 0u : makeError(mrAbort))
      << "Abort ends the call without an event of its own";
  log.onProgress = nullptr;
  loginAgain();
  EXPECT_EQ(retrieve("b"), 0u);
  EXPECT_EQ(text(), "x");
}

TEST_P(Faults, AnOverlongReplyLineClosesTheConnection) {
  scriptLogin().expect("NOOP").raw("200 " + std::string(100 * 1024, 'a') + "\r\n").expectClose();
  startInEngine();
  EXPECT_EQ(perform([&] { return ftp.NoOperation(); }), makeError(mrProtocol));
  ASSERT_TRUE(runUntil([&] { return state() == tcpClosed; }));
  EXPECT_TRUE(failed(ftp.Delete("x"))) << "the rest of the line must never be read as a reply";
  server.verify();
  EXPECT_EQ(commandsAfterLogin(), (Lines{"NOOP"}));
}

// A reply that comes after its wait has given up would answer the next command: the session
// closes the control connection instead (after a QUIT), so the next command cannot succeed.
TEST_P(Faults, ALateReplyNeverAnswersTheNextCommand) {
  scriptLogin().expect("NOOP").expect("QUIT").reply("200 ok").reply("221 bye");
  startInEngine();
  waitAtMost(300);
  EXPECT_EQ(perform([&] { return ftp.NoOperation(); }), makeError(mrTimeout));
  Variant reply = std::string();
  EXPECT_NE(perform([&] { return ftp.Command("DELE x", &reply); }), 0u);
  server.verify();
  EXPECT_EQ(commandsAfterLogin(), (Lines{"NOOP", "QUIT"}));
}

TEST_P(Faults, AnUnansweredTransferEndsWithinItsTimeOutAndSaysQuit) {
  ScriptedData data;
  scriptLogin().expect("SIZE f").reply("213 5").expect("PASV").reply(data.passiveReply());
  server.expect("RETR f").step("accept", data.accept()).expect("QUIT");
  startInEngine();
  waitAtMost(400);
  const auto started = Clock::now();
  EXPECT_EQ(retrieve("f"), makeError(mrTimeout));
  EXPECT_LT(Clock::now() - started, std::chrono::milliseconds(4 * 400)) << "one time-out, not more";
  server.verify();
  EXPECT_EQ(state() == tcpConnected, false);
  EXPECT_EQ(ftp.Logout(), 0u);
}

TEST_P(Faults, AStalledDataConnectionEndsWithinOneTimeOut) {
  ScriptedData data;
  scriptLogin().expect("SIZE f").reply("213 9000").expect("PASV").reply(data.passiveReply());
  server.expect("RETR f").step("accept", data.accept()).reply("150 go");
  server.step("send", data.send(std::string(1000, 'x'))).expect("QUIT");
  startInEngine();
  waitAtMost(400);
  const auto started = Clock::now();
  EXPECT_EQ(retrieve("f"), makeError(mrTimeout));
  EXPECT_LT(Clock::now() - started, std::chrono::milliseconds(4 * 400));
  server.verify();
}

TEST_P(Faults, ActiveModeRefusalReportsTheServersReasonAtOnce) {
  ScriptedData data;
  scriptLogin().expect("SIZE f").reply("213 5");
  server.step("PORT", data.expectPort()).reply("200 PORT ok").expect("RETR f");
  server.reply("150 Opening data connection").reply("425 Can't open data connection");
  startInEngine();
  ASSERT_EQ(ftp.put_Passive(false), 0u);
  EXPECT_EQ(retrieve("f"), makeError(mrProtocol));
  ErrorInfo info;
  ASSERT_TRUE(GetErrorInfo(&info));
  EXPECT_EQ(info.description, "425 Can't open data connection\r\n");
}

// The listener of an active-mode transfer, and the connection it accepted, close with the
// transfer however it ends.
int connectTo(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int result = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::close(fd);
  return result;
}

int portOf(const std::string& portArgument) {
  unsigned h[4], p[2];
  if (std::sscanf(portArgument.c_str(), "%u,%u,%u,%u,%u,%u", &h[0], &h[1], &h[2], &h[3], &p[0],
                  &p[1]) != 6)
    return 0;
  return static_cast<int>(p[0] * 256 + p[1]);
}

TEST_P(Faults, ARefusedActiveTransferClosesItsListener) {
  ScriptedData data;
  scriptLogin().expect("SIZE f").reply("213 5");
  server.step("PORT", data.expectPort()).reply("200 PORT ok").expect("RETR f").reply("550 no");
  startInEngine();
  ASSERT_EQ(ftp.put_Passive(false), 0u);
  EXPECT_EQ(retrieve("f"), makeError(mrProtocol));
  server.verify();
  const int port = portOf(data.portArgument());
  ASSERT_NE(port, 0);
  EXPECT_NE(connectTo(port), 0) << "the listener is still open";
}

// Logout called while a transfer runs waits for it: QUIT never goes out while the transfer's
// reply is owed.
TEST_P(Faults, LogoutDuringAnActiveTransferClosesItsListener) {
  ScriptedData data;
  std::atomic<bool> loggingOut{false};
  scriptLogin().expect("SIZE f").reply("213 5");
  server.step("PORT", data.expectPort()).reply("200 PORT ok").expect("RETR f");
  server.waitFor("Logout was called", [&] { return loggingOut.load(); })
      .expectNothingFor(std::chrono::milliseconds(100))
      .reply("425 Can't open data connection");
  server.expect("QUIT").reply("221 bye").close();
  server.start();
  ASSERT_EQ(ftp.Login("127.0.0.1", "u", "p", "", server.port()), 0u);
  log.events.clear();
  ASSERT_EQ(ftp.put_Passive(false), 0u);
  goEventDriven();
  Variant discard = Variant::refNull();
  ASSERT_EQ(ftp.Retrieve("f", &discard), 0u);
  ASSERT_TRUE(runUntil([&] {
    const Lines lines = server.received();
    return !lines.empty() && lines.back() == "RETR f";
  }));
  if (!eventDriven()) {
    ASSERT_EQ(ftp.put_TimeOut(30000), 0u);
  }
  loggingOut = true;
  EXPECT_EQ(ftp.Logout(), 0u);
  ASSERT_TRUE(runUntil([&] { return state() == tcpClosed && idle(); }));
  const int port = portOf(data.portArgument());
  ASSERT_NE(port, 0);
  EXPECT_NE(connectTo(port), 0) << "the listener is still open";
}

TEST_P(Faults, InMemoryDownloadsStopAtTheMemoryLimit) {
  ScriptedData data, listing, discarded;
  scriptLogin().expect("SIZE big").reply("213 4000").expect("PASV").reply(data.passiveReply());
  server.expect("RETR big").step("accept", data.accept()).reply("150 go");
  server.step("send", data.sendUntilClosed(std::string(4000, 'b'))).reply("426 aborted");
  server.expect("PASV").reply(listing.passiveReply()).expect("LIST");
  server.step("accept", listing.accept()).reply("150 go");
  server.step("send", listing.sendUntilClosed(std::string(3000, 'l') + "\r\n")).reply("426 gone");
  scriptPassiveDownload(discarded, "gone", std::string(4000, 'g'), "213 4000");
  server.expect("NOOP").reply("200 ok");
  startInEngine();
  ASSERT_EQ(ftp.put_MemoryLimit(1000), 0u);
  EXPECT_EQ(retrieve("big"), makeError(mrNoBufferSpace));
  EXPECT_EQ(errorsWithCode(mrNoBufferSpace), 1u);
  EXPECT_EQ(perform([&] { return ftp.List(); }), makeError(mrNoBufferSpace));
  std::shared_ptr<ListEntries> entries;
  ASSERT_EQ(ftp.get_Listing(&entries), 0u);
  std::string kept = "?";
  entries->get_Text(&kept);
  EXPECT_EQ(kept, "") << "a listing beyond the limit does not replace the collection";
  Variant discard = Variant::refNull();
  EXPECT_EQ(perform([&] { return ftp.Retrieve("gone", &discard); }), 0u)
      << "discarded bytes take no memory";
  EXPECT_EQ(perform([&] { return ftp.NoOperation(); }), 0u);
  server.verify();
}

INSTANTIATE_TEST_SUITE_P(Engines, Faults, testing::Values(Engine::Blocking, Engine::EventDriven),
                         engineName);

class Idle : public WireSession {};

TEST_F(Idle, NegativeTimeOutBlocksWithoutALimit) {
  scriptLogin().expect("NOOP").reply("200 ok");
  server.start();
  ASSERT_EQ(ftp.put_TimeOut(-1), 0u);
  EXPECT_EQ(ftp.Login("127.0.0.1", "u", "p", "", server.port()), 0u);
  EXPECT_EQ(ftp.NoOperation(), 0u);
}

// Between blocking calls nobody runs the loop: the server's close (and a 421 said before it)
// is taken when the application next asks, and never charged to the next command.
TEST_F(Idle, BlockingNoticesACloseBetweenCalls) {
  std::atomic<bool> loggedIn{false};
  scriptLogin().waitFor("the login returned", [&] { return loggedIn.load(); });
  server.reply("421 Service closing control connection").close();
  startLoggedIn();
  const int before = log.stateChanges;
  loggedIn = true;
  server.verify();
  int32_t state = -1;
  ASSERT_EQ(ftp.get_State(&state), 0u);
  EXPECT_EQ(state, tcpClosed);
  EXPECT_GT(log.stateChanges, before);
  EXPECT_EQ(errorCode(ftp.NoOperation()), static_cast<uint32_t>(mrNotConnected));
  for (const std::string& event : log.events)
    EXPECT_EQ(event.rfind("Error 11101", 0), std::string::npos) << event;
}

TEST_F(Idle, EventDrivenGracefulCloseIsNoError) {
  scriptLogin().close();
  startLoggedIn();
  goEventDriven();
  int32_t state = -1;
  ASSERT_TRUE(runUntil([&] {
    ftp.get_State(&state);
    return state == tcpClosed;
  }));
  EXPECT_TRUE(log.events.empty()) << log.events.front();
}

// How long a Logout on a fresh thread of its own waits for a server that never closes.
std::chrono::nanoseconds logoutOnAThreadOfItsOwn() {
  ScriptedServer server;
  server.reply("220 hi").expect("QUIT").reply("221 bye").expectClose();
  server.start();
  std::chrono::nanoseconds waited{};
  std::thread thread([&] {
    Ftp ftp;
    if (ftp.Login("127.0.0.1", "", "", "", server.port()) != 0) return;
    const auto started = Clock::now();
    ftp.Logout();
    waited = Clock::now() - started;
  });
  thread.join();
  return waited;
}

// Each wait owns its timer: the Logout wait of one thread, whose timer had the same number on
// its own loop, does not end the wait of the next.
TEST_F(Idle, LogoutWaitIsNotCutShortByAnotherThreadsWait) {
  EXPECT_GE(logoutOnAThreadOfItsOwn(), std::chrono::milliseconds(2500));
  EXPECT_GE(logoutOnAThreadOfItsOwn(), std::chrono::milliseconds(2500))
      << "the 3000 ms wait ended early";
}

class EventDriven : public TransferWire {};

TEST_F(EventDriven, ASilentServerEndsTheOperationAfterReplyTimeOut) {
  scriptLogin().expect("NOOP").expect("QUIT");
  startLoggedIn();
  goEventDriven();
  ASSERT_EQ(ftp.put_ReplyTimeOut(300), 0u);
  EXPECT_EQ(ftp.NoOperation(), 0u);
  ASSERT_TRUE(runUntil([&] { return !log.events.empty(); }));
  EXPECT_EQ(log.events.front().rfind("Error 10060 ", 0), 0u) << log.events.front();
  server.verify();
}

// The Telnet Synch goes out at once and ABOR 100 ms later from a timer: nothing on the thread
// waits meanwhile, and the order on the wire stays IAC IP, IAC DM, ABOR.
TEST_F(EventDriven, AbortWithIpSyncWaitsOnATimerNotTheThread) {
  ScriptedData data;
  scriptLogin().expect("SIZE big").reply("213 4000000").expect("PASV").reply(data.passiveReply());
  server.expect("RETR big").step("accept", data.accept()).reply("150 go");
  server.step("send", data.sendUntilClosed(patternBytes(4000000)));
  server.step("synch", data.expectSynchThenAbort());
  server.step("close", data.close()).reply("426 aborted").reply("226 ABOR done");
  const std::string trace = path("trace.txt");
  startLoggedIn();
  ASSERT_EQ(ftp.Trace(Variant(trace)), 0u);
  ASSERT_EQ(ftp.put_UseIpSync(true), 0u);
  goEventDriven();
  auto traced = [&] {
    std::ifstream in(trace);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  };
  bool abortedAtOnce = true;
  bool called = false;
  log.onProgress = [&](int32_t cmd, int32_t status) {
    if (cmd != ftpRetrieve || status != ftpInProgress || called) return;
    called = true;
    EXPECT_EQ(ftp.AbortCommand(), 0u);
    abortedAtOnce = traced().find("ABOR") == std::string::npos;
  };
  Variant discard = Variant::refNull();
  ASSERT_EQ(ftp.Retrieve("big", &discard), 0u);
  ASSERT_TRUE(runUntil(
      [&] { return !log.events.empty() && log.events.back().rfind("Error 11103", 0) == 0; }));
  server.verify();
  EXPECT_TRUE(abortedAtOnce) << "ABOR went out before AbortCommand returned";
  EXPECT_NE(traced().find("ABOR"), std::string::npos);
}

TEST_F(EventDriven, UploadChunkProgressCarriesNoReplyText) {
  ScriptedData data;
  scriptLogin().expect("PASV").reply(data.passiveReply()).expect("STOR up");
  server.step("accept", data.accept()).reply("150 go").step("receive", data.receiveAll());
  server.reply("226 stored");
  startLoggedIn();
  goEventDriven();
  const std::string bytes = patternBytes(100000, 3);
  ASSERT_EQ(ftp.Store("up", Variant(ByteArray(bytes.begin(), bytes.end()))), 0u);
  ASSERT_TRUE(runUntil([&] {
    return !log.events.empty() && log.events.back().rfind("Progress64 15 0 226", 0) == 0;
  }));
  server.verify();
  EXPECT_TRUE(sameBytes(data.received(), bytes));
  const std::string opening = "Progress 15 1 150 go\r\n ";
  size_t openings = 0;
  for (const std::string& event : log.events)
    if (event.rfind(opening, 0) == 0) ++openings;
  EXPECT_EQ(openings, 1u) << "only the 150 reply itself carries its text";
  EXPECT_FALSE(chunkEvents("Progress ", ftpStore).empty());
}

} // namespace
} // namespace kivo::test
