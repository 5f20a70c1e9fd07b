// A reply answers only a command sent before its bytes arrived: one that came ahead of the
// command it would answer, also inside one operation, is unasked (reported, never charged to
// the command; a 421 closes the connection). In both engines.
#include "support/BothEngines.h"

#include <algorithm>
#include <string>
#include <vector>

namespace kivo::test {
namespace {

using Lines = std::vector<std::string>;

class ReplyArrival : public BothEngines {
protected:
  size_t countOf(const std::string& event) const {
    return static_cast<size_t>(std::count(log.events.begin(), log.events.end(), event));
  }
};

// "TYPE I" answered with "200 ok" and an injected "550" in the same bytes: the 550 came before
// SIZE was sent, so SIZE waits for its own answer and the download completes.
TEST_P(ReplyArrival, AReplyThatCameBeforeItsCommandNeverAnswersIt) {
  ScriptedData data;
  const std::string bytes = patternBytes(4000, 6);
  scriptLogin().expect("TYPE I").raw("200 ok\r\n550 injected\r\n");
  scriptPassiveDownload(data, "f", bytes, "213 4000");
  startInEngine();
  ASSERT_EQ(ftp.put_Type(ftpImage), 0u);
  Variant target(path("f"));
  EXPECT_EQ(perform([&] { return ftp.Retrieve("f", &target); }), 0u);
  server.verify();
  EXPECT_TRUE(sameBytes(readFile("f"), bytes));
  EXPECT_EQ(commandsAfterLogin(), (Lines{"TYPE I", "SIZE f", "PASV", "RETR f"}));
  EXPECT_EQ(countOf("Progress 34 1 213 4000\r\n 0 0"), 1u) << "SIZE took its own reply";
  EXPECT_EQ(countOf("Progress 34 2 550 injected\r\n 0 0"), 1u) << "the unasked reply is reported";
  EXPECT_EQ(errorsWithCode(mrProtocol), 0u);
}

// An unasked 421 (the server closing) inside an operation ends the connection: the command
// sent meanwhile is not taken as refused by it.
TEST_P(ReplyArrival, AnUnasked421ClosesTheConnection) {
  scriptLogin().expect("RNFR a").raw("350 ready\r\n421 Service closing\r\n").expect("RNTO b");
  server.expectClose();
  startInEngine();
  EXPECT_EQ(perform([&] { return ftp.Rename("a", "b"); }), makeError(mrNotConnected));
  server.verify();
  int32_t state = -1;
  ASSERT_TRUE(runUntil([&] {
    ftp.get_State(&state);
    return state == tcpClosed;
  }));
  EXPECT_EQ(errorsWithCode(mrProtocol), 0u) << "the 421 did not answer RNTO";
}

INSTANTIATE_TEST_SUITE_P(Engines, ReplyArrival,
                         testing::Values(Engine::Blocking, Engine::EventDriven), engineName);

} // namespace
} // namespace kivo::test
