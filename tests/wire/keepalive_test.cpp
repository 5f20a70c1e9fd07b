// Keepalive NOOPs during a transfer, in both engines: the server answers them before, with or
// after the final reply, or late; the transfer's 226 is never taken for a NOOP's, no NOOP's
// 200 completes the transfer, their replies are not reported, none goes out after the final
// reply or after an abort, and the next command's reply is its own.
#include "support/BothEngines.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace kivo::test {
namespace {

constexpr int32_t kInterval = 100;
const std::string kFinal = "226 Transfer complete";

// SIZE, PASV, RETR, 150 and the first half of the bytes; then the NOOP must come.
ScriptedServer& scriptHalfDownload(ScriptedServer& server, ScriptedData& data,
                                   const std::string& half) {
  return server.expect("SIZE f")
      .reply("213 " + std::to_string(2 * half.size()))
      .expect("PASV")
      .reply(data.passiveReply())
      .expect("RETR f")
      .step("accept", data.accept())
      .reply("150 Opening data connection")
      .step("send", data.send(half))
      .expect("NOOP");
}

void pauseOnServer(ScriptedServer& server) {
  server.step("pause", [](ScriptContext&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return std::string();
  });
}

// What the server does once the NOOP has come, with the second half of the bytes.
struct ReplyOrder {
  const char* name;
  std::function<void(ScriptedServer&, ScriptedData&, const std::string& rest)> tail;
};

const ReplyOrder kOrders[] = {
    {"NoopAnsweredBeforeTheFinalReply",
     [](ScriptedServer& s, ScriptedData& d, const std::string& rest) {
       s.reply("200 NOOP ok").step("send", d.send(rest)).step("close", d.close()).reply(kFinal);
     }},
    {"NoopAnsweredJustBeforeTheFinalReply",
     [](ScriptedServer& s, ScriptedData& d, const std::string& rest) {
       s.step("send", d.send(rest))
           .step("close", d.close())
           .raw("200 NOOP ok\r\n" + kFinal + "\r\n");
     }},
    {"NoopAnsweredJustAfterTheFinalReply",
     [](ScriptedServer& s, ScriptedData& d, const std::string& rest) {
       s.step("send", d.send(rest)).step("close", d.close()).raw(kFinal + "\r\n200 NOOP ok\r\n");
     }},
    {"NoopAnsweredLate",
     [](ScriptedServer& s, ScriptedData& d, const std::string& rest) {
       s.step("send", d.send(rest)).step("close", d.close()).reply(kFinal);
       pauseOnServer(s);
       s.reply("200 NOOP ok");
     }},
};

class KeepaliveOrders : public EnginesAnd<ReplyOrder> {
protected:
  size_t countOf(const std::string& event) const {
    return static_cast<size_t>(std::count(log.events.begin(), log.events.end(), event));
  }
};

TEST_P(KeepaliveOrders, CompleteTheTransferOnceAndKeepTheNextCommandInStep) {
  const std::string half = patternBytes(300000, 1);
  const std::string rest = patternBytes(300000, 2);
  ScriptedData data;
  scriptLogin();
  scriptHalfDownload(server, data, half);
  caseUnderTest().tail(server, data, rest);
  server.expect("DELE x").reply("250 deleted");
  startInEngine();
  ASSERT_EQ(ftp.put_KeepAliveInterval(kInterval), 0u);
  Variant toFile(path("f"));
  EXPECT_EQ(perform([&] { return ftp.Retrieve("f", &toFile); }), 0u);
  EXPECT_EQ(countOf("Progress 14 0 " + kFinal + "\r\n 0 0"), 1u);
  EXPECT_FALSE(std::any_of(log.events.begin(), log.events.end(), [](const std::string& e) {
    return e.rfind("Progress 33 ", 0) == 0;
  })) << "a keepalive reply was reported";
  EXPECT_EQ(perform([&] { return ftp.Delete("x"); }), 0u);
  EXPECT_EQ(countOf("Progress 23 0 250 deleted\r\n 0 0"), 1u);
  server.verify();
  EXPECT_TRUE(sameBytes(readFile("f"), half + rest));
}

INSTANTIATE_TEST_SUITE_P(Orders, KeepaliveOrders,
                         testing::Combine(testing::Values(Engine::Blocking, Engine::EventDriven),
                                          testing::ValuesIn(kOrders)),
                         engineAndCaseName<ReplyOrder>);

using KeepaliveWire = BothEngines;

// The upload waits on a server that reads nothing until the NOOP has come.
TEST_P(KeepaliveWire, AnUploadSendsNoopsWhileTheServerDoesNotRead) {
  const std::string bytes = patternBytes(32 * 1024 * 1024, 4);
  writeFile("up.bin", bytes);
  ScriptedData data;
  scriptLogin()
      .expect("PASV")
      .reply(data.passiveReply())
      .expect("STOR up")
      .step("accept", data.accept())
      .reply("150 go")
      .expect("NOOP")
      .reply("200 NOOP ok")
      .step("receive", data.receiveAll())
      .reply("226 stored")
      .expect("DELE x")
      .reply("250 deleted");
  startInEngine();
  // Long enough that the server reads the 32 MiB within one interval, even on a loaded machine,
  // so exactly one NOOP goes out.
  ASSERT_EQ(ftp.put_KeepAliveInterval(10 * kInterval), 0u);
  EXPECT_EQ(perform([&] { return ftp.Store("up", Variant(path("up.bin"))); }), 0u);
  EXPECT_EQ(perform([&] { return ftp.Delete("x"); }), 0u);
  server.verify();
  EXPECT_TRUE(sameBytes(data.received(), bytes));
}

// AbortCommand once a NOOP has gone out (answered after the abort's replies): no NOOP follows
// ABOR, every reply is read, and the next command gets its own.
TEST_P(KeepaliveWire, AbortDuringKeepaliveSendsNoMoreNoops) {
  std::atomic<bool> noopSeen{false};
  ScriptedData data;
  scriptLogin()
      .expect("SIZE f")
      .reply("550 no size")
      .expect("PASV")
      .reply(data.passiveReply())
      .expect("RETR f")
      .step("accept", data.accept())
      .reply("150 go")
      .step("send", data.send(patternBytes(100000)))
      .expect("NOOP")
      .step("noted",
            [&](ScriptContext&) {
              noopSeen = true;
              return std::string();
            })
      .step("send", data.sendUntilClosed(patternBytes(64 * 1024 * 1024)))
      .expect("ABOR")
      .step("close", data.close())
      .reply("426 aborted")
      .reply("226 ABOR ok")
      .reply("200 NOOP ok")
      .expect("DELE x")
      .reply("250 deleted");
  startInEngine();
  ASSERT_EQ(ftp.put_KeepAliveInterval(kInterval), 0u);
  bool aborted = false;
  log.onProgress = [&](int32_t cmd, int32_t status) {
    if (cmd != ftpRetrieve || status != ftpInProgress || aborted || !noopSeen) return;
    aborted = true;
    ftp.AbortCommand();
  };
  Variant discard = Variant::refNull();
  EXPECT_EQ(errorCode(perform([&] { return ftp.Retrieve("f", &discard); })),
            static_cast<uint32_t>(mrAbort));
  EXPECT_TRUE(aborted);
  EXPECT_EQ(perform([&] { return ftp.Delete("x"); }), 0u);
  server.verify();
}

INSTANTIATE_TEST_SUITE_P(Engines, KeepaliveWire,
                         testing::Values(Engine::Blocking, Engine::EventDriven), engineName);

TEST(TransferProperties, KeepaliveAndZeroCopyAreOffByDefault) {
  Ftp ftp;
  int32_t interval = -1;
  ASSERT_EQ(ftp.get_KeepAliveInterval(&interval), 0u);
  EXPECT_EQ(interval, 0);
  ASSERT_EQ(ftp.put_KeepAliveInterval(-5), 0u);
  ASSERT_EQ(ftp.get_KeepAliveInterval(&interval), 0u);
  EXPECT_EQ(interval, 0);
  ASSERT_EQ(ftp.put_KeepAliveInterval(250), 0u);
  ASSERT_EQ(ftp.get_KeepAliveInterval(&interval), 0u);
  EXPECT_EQ(interval, 250);
  bool zeroCopy = true;
  ASSERT_EQ(ftp.get_ZeroCopy(&zeroCopy), 0u);
  EXPECT_FALSE(zeroCopy);
  ASSERT_EQ(ftp.put_ZeroCopy(true), 0u);
  ASSERT_EQ(ftp.get_ZeroCopy(&zeroCopy), 0u);
  EXPECT_TRUE(zeroCopy);
}

} // namespace
} // namespace kivo::test
