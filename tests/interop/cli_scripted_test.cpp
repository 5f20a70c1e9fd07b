// The kivoftp tool against scripted servers, for what a real server does not do on request:
// go silent, send a file short, answer SIZE with nonsense, put control characters in its texts,
// and for the exact bytes of an ASCII upload. Both engines.
#include "interop/ToolRunner.h"
#include "support/ScriptedData.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace kivo::test {
namespace {

namespace fs = std::filesystem;

class ToolAgainstScript : public testing::TestWithParam<Engine> {
protected:
  void SetUp() override {
    ASSERT_TRUE(writeTextFile(scratch_ / "password", "p\n", 0600));
    fs::create_directories(work());
    server_.setStepTimeout(std::chrono::milliseconds(15000));
  }

  std::string work() const { return scratch_ / "work"; }
  std::string url(const std::string& path = "") const {
    return "ftp://u@127.0.0.1:" + std::to_string(server_.port()) + "/" + path;
  }
  ProgramResult kivoftp(std::vector<std::string> words) const {
    words.insert(words.begin(), {"--password-file", scratch_ / "password"});
    return tool_(words);
  }

  ScriptedServer server_;
  TemporaryDirectory scratch_;
  ToolRunner tool_{scratch_ / "work", GetParam()};
};

TEST_P(ToolAgainstScript, PwdEndsWithinTheTimeoutWhenTheServerGoesSilent) {
  // --timeout 0 (the event-driven engine) sets no limit of the user's to keep to.
  if (GetParam() == Engine::EventDriven) GTEST_SKIP() << "the event-driven engine has no --timeout";
  scriptToolLogin(server_).expect("PWD").step("silent", drainUntilClosed());
  server_.start();
  auto result = kivoftp({"--timeout", "1500", "pwd", url()});
  EXPECT_EQ(result.exitCode, 4);
  EXPECT_EQ(result.errors, "kivoftp: 127.0.0.1:" + std::to_string(server_.port()) +
                               ": no answer in time (error 10060)\n");
  EXPECT_LT(tool_.lastSeconds(), 8.0) << "the directory's own 30 s wait was not used";
}

TEST_P(ToolAgainstScript, TheDirectoryChangeEndsWithinTheTimeout) {
  if (GetParam() == Engine::EventDriven) GTEST_SKIP() << "the event-driven engine has no --timeout";
  scriptToolLogin(server_).expect("CWD deep").step("silent", drainUntilClosed());
  server_.start();
  auto result = kivoftp({"--timeout", "1500", "ls", url("deep")});
  EXPECT_EQ(result.exitCode, 4);
  EXPECT_EQ(result.errors, "kivoftp: 127.0.0.1:" + std::to_string(server_.port()) +
                               ": no answer in time (error 10060)\n");
  EXPECT_LT(tool_.lastSeconds(), 8.0);
}

TEST_P(ToolAgainstScript, AShortDownloadIsIncomplete) {
  ScriptedData data;
  scriptToolDownloadOpened(scriptToolLogin(server_), data, "f.bin", "213 1000")
      .step("send", data.send(std::string(600, 'x')))
      .step("close", data.close())
      .reply("226 done")
      .step("quit", drainUntilClosed());
  server_.start();
  auto result = kivoftp({"get", url("f.bin")});
  EXPECT_EQ(result.exitCode, 8);
  EXPECT_EQ(result.errors,
            "kivoftp: f.bin: Download incomplete: 600 of 1000 bytes received (error 11101)\n");
}

TEST_P(ToolAgainstScript, PutResumeNeverTrustsASizeThatIsNoSize) {
  ASSERT_TRUE(writeTextFile(work() + "/up.bin", std::string(300, 'u')));
  for (const std::string reply : {"213 -1", "213 12abc", "213 +5", "213 99999999999999999999"}) {
    ScriptedServer server;
    scriptToolLogin(server)
        .expect("TYPE I")
        .reply("200 binary")
        .expect("SIZE up.bin")
        .reply(reply)
        .expect("QUIT")
        .reply("221 bye")
        .close();
    server.start();
    auto result = tool_({"--password-file", scratch_ / "password", "put", "--resume", "up.bin",
                         "ftp://u@127.0.0.1:" + std::to_string(server.port()) + "/"});
    EXPECT_EQ(result.exitCode, 6) << reply;
    EXPECT_EQ(result.errors, "kivoftp: up.bin: the server's SIZE reply holds no size: " + reply +
                                 " (error 11101)\n");
    EXPECT_EQ(result.output, "");
    server.verify();
    const auto lines = server.received();
    EXPECT_TRUE(std::none_of(lines.begin(), lines.end(),
                             [](const std::string& l) { return l.rfind("APPE", 0) == 0; }));
  }
}

TEST_P(ToolAgainstScript, ControlCharactersFromTheServerAreEscaped) {
  scriptToolLogin(server_)
      .expect("DELE x")
      .reply("550 \x1b[2J\x1b]0;owned\x07 gone")
      .step("quit", drainUntilClosed());
  server_.start();
  auto result = kivoftp({"rm", url(), "x"});
  EXPECT_EQ(result.exitCode, 6);
  EXPECT_EQ(result.errors, "kivoftp: x: 550 \\e[2J\\e]0;owned\\x07 gone (error 11101)\n");
}

TEST_P(ToolAgainstScript, AnAsciiUploadSendsCrLf) {
  ASSERT_TRUE(writeTextFile(work() + "/t.txt", "one\ntwo\r\nthree\n"));
  ScriptedData data;
  scriptToolLogin(server_)
      .expect("PASV")
      .reply(data.passiveReply())
      .expect("STOR t.txt")
      .step("accept", data.accept())
      .reply("150 send")
      .step("receive", data.receiveAll())
      .reply("226 stored")
      .step("quit", drainUntilClosed());
  server_.start();
  auto result = kivoftp({"--ascii", "put", "t.txt", url()});
  EXPECT_EQ(result.exitCode, 0) << result.errors;
  server_.verify();
  EXPECT_EQ(data.received(), "one\r\ntwo\r\nthree\r\n");
}

TEST_P(ToolAgainstScript, TheProgressBarIsRedrawnWhileNoDataArrives) {
  ScriptedData data;
  scriptToolDownloadOpened(scriptToolLogin(server_), data, "slow.bin", "213 2000")
      .step("first half", data.send(std::string(1000, 's')))
      .step("stall",
            [](ScriptContext&) {
              std::this_thread::sleep_for(std::chrono::milliseconds(1200));
              return std::string();
            })
      .step("second half", data.send(std::string(1000, 's')))
      .step("close", data.close())
      .reply("226 done")
      .step("quit", drainUntilClosed());
  server_.start();
  auto result = kivoftp({"--progress", "get", url("slow.bin")});
  EXPECT_EQ(result.exitCode, 0) << result.errors;
  // Two chunks give two events; the timer redraws every 200 ms during the stall.
  const auto redraws = std::count(result.errors.begin(), result.errors.end(), '\r');
  EXPECT_GE(redraws, 4) << result.errors;
  EXPECT_NE(result.errors.find("1000 B / 2.0 KiB  50%"), std::string::npos) << result.errors;
}

// The command lines of the processes running the tool against the server on port, each with
// its arguments joined by blanks.
std::vector<std::string> toolCommandLines(int port) {
  std::vector<std::string> found;
  const std::string endpoint = "127.0.0.1:" + std::to_string(port);
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::string line = readTextFile(entry.path() / "cmdline");
    std::replace(line.begin(), line.end(), '\0', ' ');
    if (line.rfind(KIVO_CLI_PATH " ", 0) == 0 && line.find(endpoint) != std::string::npos)
      found.push_back(line);
  }
  return found;
}

TEST_P(ToolAgainstScript, TheUrlsPasswordsDoNotShowInTheProcessList) {
  const int port = server_.port();
  // The server plays an FTP-level proxy that logs in itself, then logs in to the server.
  server_.reply("220 proxy ready")
      .expect("USER pu")
      .reply("331 proxy password")
      .expect("PASS pr0xy")
      .reply("230 proxy in")
      .expect("USER u@files.test:2121")
      .reply("331 pw")
      .expect("PASS s3cret@pw")
      .reply("230 in")
      .expect("FEAT")
      .reply("211 No features")
      .expect("PWD")
      .step("process list",
            [port](ScriptContext&) {
              const std::vector<std::string> lines = toolCommandLines(port);
              if (lines.size() != 1) return "found " + std::to_string(lines.size()) + " tools";
              if (lines[0].find("s3cret") != std::string::npos ||
                  lines[0].find("pr0xy") != std::string::npos)
                return "a password shows: " + lines[0];
              if (lines[0].find("ftp://u:") == std::string::npos ||
                  lines[0].find("userlogin://pu:") == std::string::npos)
                return "the URLs are gone: " + lines[0];
              return std::string();
            })
      .reply("257 \"/\" here")
      .step("quit", drainUntilClosed());
  server_.start();
  auto result = tool_({"--proxy=userlogin://pu:pr0xy@127.0.0.1:" + std::to_string(port), "pwd",
                       "ftp://u:s3cret%40pw@files.test:2121/"});
  EXPECT_EQ(result.exitCode, 0) << result.errors;
  EXPECT_EQ(result.output, "/\n");
  server_.verify();
}

INSTANTIATE_TEST_SUITE_P(Engines, ToolAgainstScript,
                         testing::Values(Engine::Blocking, Engine::EventDriven), engineCaseName);

} // namespace
} // namespace kivo::test
