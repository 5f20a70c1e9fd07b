// The kivoftp tool writing to a terminal: names and replies from the server with their control
// characters escaped (and unchanged into a pipe), binary data refused unless "-o -" says so,
// and no progress bar over data shown on the terminal. Scripted servers, both engines.
#include "interop/ToolRunner.h"
#include "support/ScriptedData.h"
#include "support/TerminalProgram.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace kivo::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kHostileListing = "-rw-r--r--   1 o g   5 Jan 01 12:00 evil\x1b[2Jname\r\n"
                                        "-rw-r--r--   1 o g   7 Jan 01 12:00 bell\x07\xc2\x9b"
                                        "1m\r\n";

class ToolOnTerminal : public testing::TestWithParam<Engine> {
protected:
  void SetUp() override {
    ASSERT_TRUE(writeTextFile(scratch_ / "password", "p\n", 0600));
    fs::create_directories(work());
  }
  std::string work() const { return scratch_ / "work"; }
  std::string url(const std::string& path = "") const {
    return "ftp://u@127.0.0.1:" + std::to_string(server_.port()) + "/" + path;
  }
  std::vector<std::string> argv(const std::vector<std::string>& words) const {
    std::vector<std::string> all = {"/bin/sh",
                                    "-c",
                                    "cd \"$0\" && exec \"$@\"",
                                    work(),
                                    KIVO_CLI_PATH,
                                    "--password-file",
                                    scratch_ / "password"};
    if (GetParam() == Engine::EventDriven) all.insert(all.end(), {"--timeout", "0"});
    all.insert(all.end(), words.begin(), words.end());
    return all;
  }
  ScriptedServer& scriptListing(ScriptedServer& server, ScriptedData& data) {
    return scriptToolLogin(server)
        .expect("PASV")
        .reply(data.passiveReply())
        .expect("LIST")
        .step("accept", data.accept())
        .reply("150 listing")
        .step("send", data.send(kHostileListing))
        .step("close", data.close())
        .reply("226 done")
        .step("quit", drainUntilClosed());
  }

  ScriptedServer server_;
  TemporaryDirectory scratch_;
};

TEST_P(ToolOnTerminal, ListingNamesAreEscapedOnATerminalAndPassUnchangedIntoAPipe) {
  ScriptedData data;
  scriptListing(server_, data);
  server_.start();
  auto shown = runOnTerminal(argv({"ls", url()}));
  EXPECT_EQ(shown.exitCode, 0) << shown.screen;
  EXPECT_EQ(shown.screen.find('\x1b'), std::string::npos) << "no raw ESC reaches the terminal";
  EXPECT_EQ(shown.screen.find('\x07'), std::string::npos);
  EXPECT_NE(shown.screen.find(" evil\\e[2Jname\n"), std::string::npos) << shown.screen;
  EXPECT_NE(shown.screen.find(" bell\\x07\\u009B1m\n"), std::string::npos) << shown.screen;
  server_.verify();

  ScriptedServer again;
  ScriptedData moreData;
  scriptListing(again, moreData);
  again.start();
  ToolRunner tool(work(), GetParam());
  auto piped = tool({"--password-file", scratch_ / "password", "ls",
                     "ftp://u@127.0.0.1:" + std::to_string(again.port()) + "/"});
  EXPECT_EQ(piped.exitCode, 0) << piped.errors;
  EXPECT_NE(piped.output.find(" evil\x1b[2Jname\n"), std::string::npos) << "a pipe gets the bytes";
}

TEST_P(ToolOnTerminal, QuoteRepliesAreEscapedOnATerminal) {
  scriptToolLogin(server_)
      .expect("STAT")
      .raw("211-status\r\n \x1b]0;title\x07\r\n211 end\r\n")
      .step("quit", drainUntilClosed());
  server_.start();
  auto shown = runOnTerminal(argv({"quote", url(), "STAT"}));
  EXPECT_EQ(shown.exitCode, 0) << shown.screen;
  EXPECT_NE(shown.screen.find("211-status\n \\e]0;title\\x07\n211 end\n"), std::string::npos)
      << shown.screen;
}

TEST_P(ToolOnTerminal, TheTraceIsEscapedOnATerminalAndPassesUnchangedIntoAPipe) {
  auto script = [](ScriptedServer& server) {
    scriptToolLogin(server)
        .expect("DELE x")
        .reply("250 \x1b]0;owned\x07 deleted")
        .step("quit", drainUntilClosed());
  };
  script(server_);
  server_.start();
  auto shown = runOnTerminal(argv({"--trace", "rm", url(), "x"}));
  EXPECT_EQ(shown.exitCode, 0) << shown.screen;
  EXPECT_EQ(shown.screen.find('\x1b'), std::string::npos) << "no raw ESC reaches the terminal";
  EXPECT_EQ(shown.screen.find('\x07'), std::string::npos);
  EXPECT_NE(shown.screen.find("< 250 \\e]0;owned\\x07 deleted\n"), std::string::npos)
      << shown.screen;
  EXPECT_NE(shown.screen.find("> PASS ****\n"), std::string::npos) << shown.screen;
  server_.verify();

  ScriptedServer again;
  script(again);
  again.start();
  ToolRunner tool(work(), GetParam());
  auto piped = tool({"--password-file", scratch_ / "password", "--trace", "rm",
                     "ftp://u@127.0.0.1:" + std::to_string(again.port()) + "/", "x"});
  EXPECT_EQ(piped.exitCode, 0) << piped.errors;
  EXPECT_NE(piped.errors.find("< 250 \x1b]0;owned\x07 deleted\n"), std::string::npos)
      << "a pipe gets the bytes";
}

TEST_P(ToolOnTerminal, BinaryDataIsWrittenToATerminalOnlyWhenDashOSaysSo) {
  auto refused = runOnTerminal(argv({"get", url("f.bin"), "-o", "/dev/tty"}));
  EXPECT_EQ(refused.exitCode, 2);
  EXPECT_NE(refused.screen.find("kivoftp: refusing to write binary data to the terminal "
                                "/dev/tty; use -o - to do it anyway"),
            std::string::npos)
      << refused.screen;

  ScriptedData data;
  scriptToolDownloadOpened(scriptToolLogin(server_), data, "f.bin", "213 12")
      .step("send", data.send("shown-as-is\n"))
      .step("close", data.close())
      .reply("226 done")
      .step("quit", drainUntilClosed());
  server_.start();
  auto shown = runOnTerminal(argv({"get", url("f.bin"), "-o", "-"}));
  EXPECT_EQ(shown.exitCode, 0) << shown.screen;
  EXPECT_EQ(shown.screen, "shown-as-is\n") << "no progress bar over the data";
}

INSTANTIATE_TEST_SUITE_P(Engines, ToolOnTerminal,
                         testing::Values(Engine::Blocking, Engine::EventDriven), engineCaseName);

} // namespace
} // namespace kivo::test
