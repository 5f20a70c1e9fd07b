// The trace shows the login's and the transfer's step changes as "-- " lines between the
// replies as the session framed them, so that a reader sees where a login stopped; they never
// carry a secret.
#include "support/BothEngines.h"

#include <string>

namespace kivo::test {
namespace {

// One way for a login to fail: the server's side of it and the complete trace it must leave. The
// same case runs under both engines, so the expected text may not depend on how the session waits.
struct FailedLogin {
  const char* name;
  // Fills the fixture's server before it starts. The lambdas that stand here cannot capture, so
  // everything they need comes through the argument.
  void (*script)(ScriptedServer&);
  // Compared with the whole file, so an extra, missing or reordered line fails the case.
  const char* trace;
};

using LoginTrace = EnginesAnd<FailedLogin>;

TEST_P(LoginTrace, ShowsTheStepWhereAFailedLoginStopped) {
  caseUnderTest().script(server);
  server.start();
  // Set before the login starts; the first step change, out of "connect", would otherwise be
  // missed.
  ASSERT_EQ(ftp.Trace(Variant(path("trace"))), 0u);
  if (eventDriven()) goEventDriven();
  // Gives the final status under either engine, also where Login itself returns before the login
  // has ended.
  EXPECT_EQ(perform([&] { return ftp.Login(serverHost, "u", "s3cret", "acc0unt", server.port()); }),
            makeError(mrProtocol));
  server.verify();
  EXPECT_EQ(readFile("trace"), caseUnderTest().trace);
}

// Two engines by five cases make ten tests. In each trace the last step line names the step that
// failed. "hello there" is no reply, so it gets no "< " line and the login goes from connect
// straight to failed, while "421 busy" is a real reply and reaches greeting first.
INSTANTIATE_TEST_SUITE_P(
    Steps, LoginTrace,
    ::testing::Combine(
        ::testing::Values(Engine::Blocking, Engine::EventDriven),
        ::testing::Values(
            FailedLogin{"AtTheGreeting", [](ScriptedServer& s) { s.reply("421 busy"); },
                        "< 421 busy\n-- login: connect -> greeting\n"
                        "-- login: greeting -> failed\n"},
            FailedLogin{"AtAGreetingThatIsNoReply",
                        [](ScriptedServer& s) { s.reply("hello there"); },
                        "-- reply: what came is no reply; the connection cannot be followed\n"
                        "-- login: connect -> failed\n"},
            FailedLogin{"AtTheUser",
                        [](ScriptedServer& s) {
                          s.reply("220 ready").expect("USER u").reply("530 no such user");
                        },
                        "< 220 ready\n-- login: connect -> greeting\n-- login: greeting -> user\n"
                        "> USER u\n< 530 no such user\n-- login: user -> failed\n"},
            FailedLogin{"AtThePassword",
                        [](ScriptedServer& s) {
                          s.reply("220 ready").expect("USER u").reply("331 pw");
                          s.expect("PASS s3cret").reply("530 Login incorrect");
                        },
                        "< 220 ready\n-- login: connect -> greeting\n-- login: greeting -> user\n"
                        "> USER u\n< 331 pw\n-- login: user -> password\n> PASS ****\n"
                        "< 530 Login incorrect\n-- login: password -> failed\n"},
            FailedLogin{"AtTheAccount",
                        [](ScriptedServer& s) {
                          s.reply("220 ready").expect("USER u").reply("331 pw");
                          // A 332 in answer to PASS asks for the account, so the login moves on
                          // instead of failing; only the 530 to ACCT ends it.
                          s.expect("PASS s3cret").reply("332 account please");
                          s.expect("ACCT acc0unt").reply("530 unknown account");
                        },
                        "< 220 ready\n-- login: connect -> greeting\n-- login: greeting -> user\n"
                        "> USER u\n< 331 pw\n-- login: user -> password\n> PASS ****\n"
                        "< 332 account please\n-- login: password -> account\n> ACCT ****\n"
                        "< 530 unknown account\n-- login: account -> failed\n"})),
    engineAndCaseName<FailedLogin>);

using TransferTrace = BothEngines;

// A download's stages: set up, open once the data connection is made, finished once it has
// closed, each change once.
TEST_P(TransferTrace, ShowsTheStagesOfADownload) {
  ScriptedData data;
  scriptLogin();
  // The 213 reply gives the size of "some bytes", which is 10.
  scriptPassiveDownload(data, "f", "some bytes", "213 10");
  startInEngine();
  // Switched on after the login, so the file holds no login steps and the searches below meet only
  // the download.
  ASSERT_EQ(ftp.Trace(Variant(path("trace"))), 0u);
  ASSERT_EQ(retrieve("f"), 0u);
  server.verify();
  EXPECT_EQ(text(), "some bytes");
  const std::string trace = readFile("trace");
  // The leading newline ties the match to the start of a line, so the same characters inside
  // another line are not found.
  const size_t passive = trace.find("\n< 227 ");
  const size_t open = trace.find("\n-- transfer: setup -> open\n");
  const size_t finished = trace.find("\n-- transfer: open -> finished\n");
  // Needed before the comparisons: npos is the largest size_t, so a missing line would still pass
  // as "later" than a line that was found.
  ASSERT_NE(passive, std::string::npos) << trace;
  ASSERT_NE(open, std::string::npos) << trace;
  ASSERT_NE(finished, std::string::npos) << trace;
  EXPECT_LT(passive, open) << trace;
  EXPECT_LT(open, finished) << trace;
  // The index in open is that of the newline, so the step line's own text starts at open + 1.
  // Searching from open + 2 skips it, and the next hit must be the finished line, at finished + 1.
  EXPECT_EQ(trace.find("-- transfer:", open + 2), finished + 1) << "one line per change";
  EXPECT_EQ(trace.find("-- transfer:", finished + 2), std::string::npos) << trace;
}

INSTANTIATE_TEST_SUITE_P(Engines, TransferTrace,
                         ::testing::Values(Engine::Blocking, Engine::EventDriven), engineName);

} // namespace
} // namespace kivo::test
