// Ending transfers on the wire: final replies before and after the data connection closes,
// AbortCommand (with and without the Telnet Synch), empty and incomplete downloads, refusals
// and local file failures.
#include "support/ScriptedDataFixture.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace kivo::test {
namespace {

using Lines = std::vector<std::string>;

class Completion : public TransferWire {
protected:
  size_t countOf(const std::string& event) const {
    return static_cast<size_t>(std::count(log.events.begin(), log.events.end(), event));
  }
  size_t countStartingWith(const std::string& prefix) const {
    return static_cast<size_t>(
        std::count_if(log.events.begin(), log.events.end(),
                      [&](const auto& e) { return e.rfind(prefix, 0) == 0; }));
  }
  bool lastIs(const std::string& prefix) const {
    return !log.events.empty() && log.events.back().rfind(prefix, 0) == 0;
  }

  /// Runs the event loop until the last event starts with prefix.
  testing::AssertionResult runUntilLastIs(const std::string& prefix) {
    if (runUntil([&] { return lastIs(prefix); })) return testing::AssertionSuccess();
    return testing::AssertionFailure()
           << "no event starting with \"" << prefix
           << "\" came last; last: " << (log.events.empty() ? "(none)" : log.events.back());
  }

  /// SIZE of name (answered by sizeReply), PASV and RETR, then the data connection accepted.
  ScriptedServer& scriptRetrieveOpened(ScriptedData& data, const std::string& name,
                                       const std::string& sizeReply) {
    return server.expect("SIZE " + name)
        .reply(sizeReply)
        .expect("PASV")
        .reply(data.passiveReply())
        .expect("RETR " + name)
        .step("accept", data.accept());
  }

  /// PASV and the listing command, then the data connection accepted.
  ScriptedServer& scriptListOpened(ScriptedData& data, const std::string& command) {
    return server.expect("PASV")
        .reply(data.passiveReply())
        .expect(command)
        .step("accept", data.accept());
  }

  /// A download of "big" whose bytes flow until the client closes the data connection.
  ScriptedServer& scriptEndlessDownload(ScriptedData& data) {
    return scriptRetrieveOpened(data, "big", "213 4000000")
        .reply("150 go")
        .step("send", data.sendUntilClosed(patternBytes(4000000)));
  }

  /// The server's side of an abort once it has been asked for: the data connection closes,
  /// then the two final replies.
  ScriptedServer& scriptAbortReplies(ScriptedData& data) {
    return server.step("close", data.close())
        .reply("426 Transfer aborted")
        .reply("226 ABOR successful");
  }

  /// Calls AbortCommand, which must succeed, at the first progress of the download.
  void abortAtFirstProgress() {
    log.onProgress = [this](int32_t cmd, int32_t status) {
      if (cmd != ftpRetrieve || status != ftpInProgress || abortSent_) return;
      abortSent_ = true;
      EXPECT_EQ(ftp.AbortCommand(), 0u);
    };
  }

  /// Traces the control connection to a file, so the script can see what the client read.
  void traceControl() { ASSERT_EQ(ftp.Trace(Variant(path("trace"))), 0u); }
  /// True once the client has read the reply line (for a script's waitFor step; it reads the
  /// trace file, not the client's memory).
  std::function<bool()> clientRead(const std::string& line) const {
    return [file = path("trace"), line] {
      std::ifstream in(file);
      const std::string text((std::istreambuf_iterator<char>(in)), {});
      return text.find("< " + line) != std::string::npos;
    };
  }

  static constexpr const char* kRetrieveDone = "Progress64 14 0 ";
  static constexpr const char* kListDone = "Progress64 27 0 ";

private:
  bool abortSent_ = false;
};

TEST_F(Completion, BlockingDownloadEndsWithTheFinalReply) {
  const std::string bytes = patternBytes(100000);
  ScriptedData data;
  scriptLogin();
  scriptPassiveDownload(data, "f.bin", bytes, "213 100000");
  startLoggedIn();
  Variant result(path("f.bin"));
  ASSERT_EQ(ftp.Retrieve("f.bin", &result), 0u);
  server.verify();
  EXPECT_TRUE(sameBytes(readFile("f.bin"), bytes));
  const Lines final = EventLog::replyPair(ftpRetrieve, ftpOk, "226 Transfer complete\r\n");
  ASSERT_GE(log.events.size(), 2u);
  EXPECT_EQ(Lines(log.events.end() - 2, log.events.end()), final);
  const Lines chunks = chunkEvents("Progress ", ftpRetrieve);
  ASSERT_FALSE(chunks.empty());
  EXPECT_EQ(chunks.back(), "100000 100000");
}

TEST_F(Completion, EventDrivenFinalReplyBeforeTheDataCloseWaitsForTheClose) {
  const std::string head = patternBytes(50000, 1);
  const std::string tail = patternBytes(70000, 2);
  ScriptedData data;
  scriptLogin();
  scriptRetrieveOpened(data, "f", "550 no size")
      .reply("150 go")
      .step("send", data.send(head))
      .reply("226 Transfer complete")
      .waitFor("the client read the 226", clientRead("226 Transfer complete"))
      .step("send", data.send(tail))
      .step("close", data.close());
  startLoggedIn();
  traceControl();
  goEventDriven();
  std::string atCompletion;
  log.onProgress = [&](int32_t cmd, int32_t status) {
    if (cmd == ftpRetrieve && status == ftpOk) atCompletion = readFile("f");
  };
  Variant result(path("f"));
  ASSERT_EQ(ftp.Retrieve("f", &result), 0u);
  ASSERT_TRUE(runUntilLastIs(kRetrieveDone));
  server.verify();
  EXPECT_TRUE(sameBytes(atCompletion, head + tail))
      << "completion reported before the data connection closed";
  const Lines final = EventLog::replyPair(ftpRetrieve, ftpOk, "226 Transfer complete\r\n");
  EXPECT_EQ(countOf(final[0]), 1u);
  EXPECT_EQ(countOf(final[1]), 1u);
  EXPECT_EQ(Lines(log.events.end() - 2, log.events.end()), final);
}

TEST_F(Completion, EventDrivenDataCloseBeforeTheFinalReply) {
  std::string bytes;
  while (bytes.size() < 80000)
    bytes += "line " + std::to_string(bytes.size()) + " of a text download\r\n";
  ScriptedData data;
  scriptLogin();
  scriptRetrieveOpened(data, "f", "213 80000")
      .reply("150 go")
      .step("send", data.send(bytes))
      .step("finish", data.finish())
      .reply("226 Transfer complete");
  startLoggedIn();
  goEventDriven();
  std::string text;
  Variant result = Variant::ref(text);
  ASSERT_EQ(ftp.Retrieve("f", &result), 0u);
  ASSERT_TRUE(runUntilLastIs(kRetrieveDone));
  server.verify();
  EXPECT_TRUE(sameBytes(text, bytes));
  EXPECT_EQ(countOf("Progress 14 0 226 Transfer complete\r\n 0 0"), 1u);
}

enum class FinalOrder { ReplyFirst, CloseThenReplyAtOnce, CloseThenReplyLater };

std::string orderName(const testing::TestParamInfo<FinalOrder>& info) {
  const char* const names[] = {"replyFirst", "closeThenReplyAtOnce", "closeThenReplyLater"};
  return names[static_cast<int>(info.param)];
}

class EventDrivenListing : public Completion, public testing::WithParamInterface<FinalOrder> {};

TEST_P(EventDrivenListing, IsInTheCollectionWhenCompletionIsReported) {
  const std::string listing = "-rw-r--r-- 1 u g 5 Jan 1 2024 a.txt\r\n"
                              "drwxr-xr-x 2 u g 0 Jan 1 2024 sub\r\n";
  ScriptedData data;
  scriptLogin();
  scriptListOpened(data, "LIST /pub").reply("150 listing").step("send", data.send(listing));
  switch (GetParam()) {
  case FinalOrder::ReplyFirst:
    server.reply("226 done").waitFor("the client read the 226", clientRead("226 done"));
    server.step("close", data.close());
    break;
  case FinalOrder::CloseThenReplyAtOnce:
    server.step("close", data.close()).reply("226 done");
    break;
  case FinalOrder::CloseThenReplyLater:
    server.step("finish", data.finish()).reply("226 done");
    break;
  }
  startLoggedIn();
  traceControl();
  goEventDriven();
  int32_t countAtCompletion = -1;
  log.onProgress = [&](int32_t cmd, int32_t status) {
    std::shared_ptr<ListEntries> entries;
    if (cmd == ftpList && status == ftpOk && ftp.get_Listing(&entries) == 0)
      entries->get_Count(&countAtCompletion);
  };
  ASSERT_EQ(ftp.List("/pub"), 0u);
  ASSERT_TRUE(runUntilLastIs(kListDone));
  // Events that were still queued must not report the completion a second time.
  EventLoop::current().runOnce(50);
  server.verify();
  EXPECT_EQ(countAtCompletion, 2);
  EXPECT_EQ(countOf("Progress 27 0 226 done\r\n 0 0"), 1u);
  EXPECT_TRUE(chunkEvents("Progress ", ftpList).empty());
}

INSTANTIATE_TEST_SUITE_P(Orders, EventDrivenListing,
                         testing::Values(FinalOrder::ReplyFirst, FinalOrder::CloseThenReplyAtOnce,
                                         FinalOrder::CloseThenReplyLater),
                         orderName);

// The close of the data connection and the final reply become readable together while the
// application is busy in a timer; whichever the object handles first, the completion is
// reported once, after the download has been delivered.
TEST_F(Completion, EventDrivenCloseAndFinalReplyArrivingTogether) {
  const std::string text = "a text download that fits in one chunk\r\n";
  std::atomic<bool> clientBusy{false};
  std::atomic<bool> bothSent{false};
  ScriptedData data;
  scriptLogin();
  scriptRetrieveOpened(data, "t", "213 " + std::to_string(text.size()))
      .reply("150 go")
      .step("send", data.send(text))
      .waitFor("the client is busy", [&] { return clientBusy.load(); })
      .step("close", data.close())
      .reply("226 Transfer complete")
      .step("both sent", [&](ScriptContext&) {
        bothSent = true;
        return std::string();
      });
  startLoggedIn();
  goEventDriven();
  std::string received;
  std::string atCompletion = "(not reported)";
  uint32_t busyTimer = 0;
  log.onProgress = [&](int32_t cmd, int32_t status) {
    if (cmd != ftpRetrieve) return;
    if (status == ftpInProgress && busyTimer == 0)
      busyTimer = EventLoop::current().startTimer(1, [&](uint32_t id) {
        EventLoop::current().killTimer(id);
        // Busy until the close and the final reply have both been sent.
        clientBusy = true;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!bothSent && std::chrono::steady_clock::now() < until)
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      });
    if (status == ftpOk) atCompletion = received;
  };
  Variant result = Variant::ref(received);
  ASSERT_EQ(ftp.Retrieve("t", &result), 0u);
  ASSERT_TRUE(runUntilLastIs(kRetrieveDone));
  EventLoop::current().runOnce(50);
  server.verify();
  EXPECT_EQ(atCompletion, text);
  EXPECT_EQ(countOf("Progress 14 0 226 Transfer complete\r\n 0 0"), 1u);
}

TEST_F(Completion, AbortFromProgressHandlerEndsWithBothFinalReplies) {
  ScriptedData data;
  scriptLogin();
  scriptEndlessDownload(data).expect("ABOR");
  scriptAbortReplies(data).expect("NOOP").reply("200 ok");
  startLoggedIn();
  Status nested = 0, aborted = 1;
  // Once the first bytes have been written: the 150 is reported ftpInProgress too, and may be
  // handled before any data has come.
  log.onProgress = [&](int32_t cmd, int32_t status) {
    if (cmd != ftpRetrieve || status != ftpInProgress || aborted == 0) return;
    if (log.events.back().rfind("Progress 14 1  ", 0) != 0) return; // a chunk, not the 150
    Variant other = Variant::refNull();
    nested = ftp.Retrieve("other", &other);
    aborted = ftp.AbortCommand();
  };
  Variant result(path("big"));
  EXPECT_EQ(ftp.Retrieve("big", &result), makeError(mrAbort));
  EXPECT_EQ(nested, makeError(mrBlocked));
  EXPECT_EQ(aborted, 0u);
  EXPECT_EQ(ftp.NoOperation(), 0u) << "both final replies must have been read";
  server.verify();
  EXPECT_FALSE(std::filesystem::exists(path("big"))) << "an aborted download leaves no file";
  EXPECT_EQ(log.events.back(), "Progress64 33 0 200 ok\r\n 0 0 0 0");
}

TEST_F(Completion, AbortWithIpSyncSendsTheTelnetSynchFirst) {
  ScriptedData data;
  scriptLogin();
  scriptEndlessDownload(data).step("synch", data.expectSynchThenAbort());
  scriptAbortReplies(data);
  startLoggedIn();
  ASSERT_EQ(ftp.put_UseIpSync(true), 0u);
  abortAtFirstProgress();
  Variant discard = Variant::refNull();
  EXPECT_EQ(ftp.Retrieve("big", &discard), makeError(mrAbort));
  server.verify();
}

TEST_F(Completion, EventDrivenAbortReportsMrAbortWhenTheDataConnectionHasClosed) {
  ScriptedData data;
  scriptLogin();
  scriptEndlessDownload(data).expect("ABOR");
  scriptAbortReplies(data);
  startLoggedIn();
  goEventDriven();
  abortAtFirstProgress();
  Variant discard = Variant::refNull();
  ASSERT_EQ(ftp.Retrieve("big", &discard), 0u);
  ASSERT_TRUE(runUntil([&] { return countStartingWith("Error 11103 ") == 1; }));
  server.verify();
  EXPECT_EQ(countStartingWith("Error "), 1u);
}

TEST_F(Completion, EventDrivenRefusedListingKeepsTheCollectionAndFreesTheWay) {
  const std::string listing = "-rw-r--r-- 1 u g 5 Jan 1 2024 kept.txt\r\n";
  ScriptedData first, refused, third;
  scriptLogin();
  scriptListOpened(first, "LIST")
      .reply("150 list")
      .step("send", first.send(listing))
      .step("close", first.close())
      .reply("226 done");
  scriptListOpened(refused, "LIST /secret").reply("550 Permission denied");
  scriptPassiveDownload(third, "f", "after", "213 5");
  startLoggedIn();
  goEventDriven();
  ASSERT_EQ(ftp.List(), 0u);
  ASSERT_TRUE(runUntilLastIs(kListDone));
  ASSERT_EQ(ftp.List("/secret"), 0u);
  ASSERT_TRUE(runUntilLastIs("Error 11101 550"));
  std::string text;
  Variant result = Variant::ref(text);
  ASSERT_EQ(ftp.Retrieve("f", &result), 0u) << "the refused listing must not block";
  ASSERT_TRUE(runUntilLastIs(kRetrieveDone));
  server.verify();
  EXPECT_EQ(text, "after");
  std::shared_ptr<ListEntries> entries;
  ASSERT_EQ(ftp.get_Listing(&entries), 0u);
  std::string kept;
  ASSERT_EQ(entries->get_Text(&kept), 0u);
  EXPECT_EQ(kept, listing);
}

// A transfer called while another runs is not refused: it starts once that one has ended,
// and its commands never mix with the running one's on the wire.
TEST_F(Completion, EventDrivenTransferCalledWhileOneRunsStartsAfterIt) {
  const std::string head(40000, 'h');
  const std::string tail(40000, 't');
  std::atomic<bool> triedSecond{false};
  ScriptedData data, second;
  scriptLogin();
  scriptRetrieveOpened(data, "f", "213 80000")
      .reply("150 go")
      .step("send", data.send(head))
      .waitFor("the second transfer was tried", [&] { return triedSecond.load(); })
      .step("send", data.send(tail))
      .step("close", data.close())
      .reply("226 done");
  scriptPassiveDownload(second, "g", "second", "213 6");
  startLoggedIn();
  goEventDriven();
  std::string text, other;
  Status started = 1;
  Variant otherResult = Variant::ref(other);
  log.onProgress = [&](int32_t cmd, int32_t status) {
    if (cmd == ftpRetrieve && status == ftpInProgress && !triedSecond) {
      started = ftp.Retrieve("g", &otherResult);
      EXPECT_EQ(other, "") << "nothing of the second transfer runs yet";
      triedSecond = true;
    }
  };
  Variant result = Variant::ref(text);
  ASSERT_EQ(ftp.Retrieve("f", &result), 0u);
  ASSERT_TRUE(runUntil([&] {
    bool busy = true;
    ftp.get_Busy(&busy);
    return other == "second" && !busy;
  }));
  server.verify();
  EXPECT_EQ(started, 0u);
  EXPECT_EQ(text, head + tail);
  EXPECT_EQ(commandsAfterLogin(), (Lines{"SIZE f", "PASV", "RETR f", "SIZE g", "PASV", "RETR g"}));
  EXPECT_EQ(countOf("Progress 14 1 226 done\r\n 0 0"), 1u)
      << "the second transfer is still to come: the first one's final reply is not the last";
}

TEST_F(Completion, AbortWithoutATransferSendsNothing) {
  scriptLogin().expect("NOOP").reply("200 ok");
  startLoggedIn();
  EXPECT_EQ(ftp.AbortCommand(), 0u);
  EXPECT_EQ(ftp.NoOperation(), 0u);
  server.verify();
  EXPECT_EQ(commandsAfterLogin(), (Lines{"NOOP"}));
}

struct EmptyCase {
  const char* name;
  bool eventDriven;
  int32_t marker;
};

class EmptyDownload : public Completion, public testing::WithParamInterface<EmptyCase> {};

TEST_P(EmptyDownload, TruncatesOnlyWithoutRestart) {
  const EmptyCase& c = GetParam();
  ScriptedData data;
  scriptLogin().expect("SIZE e").reply("213 0").expect("PASV").reply(data.passiveReply());
  if (c.marker > 0) server.expect("REST " + std::to_string(c.marker)).reply("350 ok");
  server.expect("RETR e").step("accept", data.accept()).reply("150 go");
  server.step("finish", data.finish()).reply("226 done");
  startLoggedIn();
  writeFile("e", "previous content");
  if (c.eventDriven) goEventDriven();
  Variant result(path("e"));
  ASSERT_EQ(ftp.Retrieve("e", &result, c.marker), 0u);
  if (c.eventDriven) {
    ASSERT_TRUE(runUntilLastIs("Progress64 14 0 226"));
  }
  server.verify();
  EXPECT_EQ(readFile("e"), c.marker > 0 ? "previous content" : "");
}

INSTANTIATE_TEST_SUITE_P(Modes, EmptyDownload,
                         testing::Values(EmptyCase{"blocking", false, 0},
                                         EmptyCase{"blockingRestart", false, 10},
                                         EmptyCase{"eventDriven", true, 0},
                                         EmptyCase{"eventDrivenRestart", true, 10}),
                         [](const auto& info) { return std::string(info.param.name); });

struct ShortCase {
  const char* name;
  int32_t type;
  bool eventDriven;
  size_t sent;
  bool fails;
};

class ShortDownload : public Completion, public testing::WithParamInterface<ShortCase> {};

TEST_P(ShortDownload, BinaryFailsAndLeavesNoPartialFile) {
  const ShortCase& c = GetParam();
  const std::string bytes = patternBytes(c.sent, 4);
  ScriptedData data;
  scriptLogin();
  if (c.type == ftpImage) server.expect("TYPE I").reply("200 ok");
  scriptPassiveDownload(data, "s", bytes, "213 1000");
  startLoggedIn();
  ASSERT_EQ(ftp.put_Type(c.type), 0u);
  if (c.eventDriven) goEventDriven();
  Variant result(path("s"));
  const Status status = ftp.Retrieve("s", &result);
  const std::string failure =
      "Error 11101 Download incomplete: " + std::to_string(c.sent) + " of 1000 bytes received";
  if (c.eventDriven) {
    EXPECT_EQ(status, 0u);
    ASSERT_TRUE(runUntilLastIs(c.fails ? "Error" : "Progress64 14 0"));
    EXPECT_EQ(log.events.back(), c.fails ? failure : log.events.back());
  } else {
    EXPECT_EQ(status, c.fails ? makeError(mrProtocol) : 0u);
  }
  if (c.fails) {
    EXPECT_EQ(countOf("Progress 14 2 226 Transfer complete\r\n 0 0"), 1u);
    EXPECT_EQ(countOf(failure), 1u);
    EXPECT_EQ(countOf("Progress 14 0 226 Transfer complete\r\n 0 0"), 0u);
  }
  server.verify();
  if (c.fails) {
    EXPECT_FALSE(exists("s")) << "a download that fails leaves no file under its name";
  } else {
    EXPECT_TRUE(sameBytes(readFile("s"), bytes));
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, ShortDownload,
                         testing::Values(ShortCase{"binary", ftpImage, false, 600, true},
                                         ShortCase{"binaryEventDriven", ftpImage, true, 600, true},
                                         ShortCase{"ascii", ftpAscii, false, 600, false},
                                         ShortCase{"asciiEventDriven", ftpAscii, true, 600, false},
                                         ShortCase{"binaryLonger", ftpImage, false, 1500, false},
                                         ShortCase{"binaryExact", ftpImage, true, 1000, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Completion, RefusedRetrieveAbortsTheOpenedDataConnection) {
  ScriptedData data;
  scriptLogin();
  scriptRetrieveOpened(data, "gone", "550 no")
      .reply("550 No such file")
      .step("client closes", data.awaitClientClose());
  startLoggedIn();
  Variant discard = Variant::refNull();
  EXPECT_EQ(ftp.Retrieve("gone", &discard), makeError(mrProtocol));
  ErrorInfo info;
  ASSERT_TRUE(GetErrorInfo(&info));
  EXPECT_EQ(info.description, "550 No such file\r\n");
  server.verify();
}

TEST_F(Completion, UnwritableLocalFileFailsTheDownload) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  ScriptedData data;
  scriptLogin();
  scriptRetrieveOpened(data, "f", "213 200000")
      .reply("150 go")
      .step("send", data.sendUntilClosed(patternBytes(200000)))
      .reply("426 Connection closed; transfer aborted")
      .expect("NOOP")
      .reply("200 ok");
  startLoggedIn();
  Variant result("/dev/full");
  EXPECT_EQ(ftp.Retrieve("f", &result), makeError(mrFile));
  EXPECT_EQ(countStartingWith("Error 11102 "), 1u);
  EXPECT_EQ(ftp.NoOperation(), 0u);
  server.verify();
}

TEST_F(Completion, LocalFileThatCannotBeCreatedFailsBeforeAnythingIsSent) {
  scriptLogin().expect("NOOP").reply("200 ok");
  startLoggedIn();
  Variant result(path("no/such/dir/f"));
  EXPECT_EQ(ftp.Retrieve("f", &result), makeError(mrFile));
  EXPECT_EQ(ftp.NoOperation(), 0u);
  server.verify();
  EXPECT_EQ(commandsAfterLogin(), (Lines{"NOOP"}));
}

} // namespace
} // namespace kivo::test
