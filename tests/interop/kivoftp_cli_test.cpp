// The kivoftp command-line tool against a real pyftpdlib, with the blocking engine and with
// the event-driven one (--timeout 0).
#include "interop/FtpDriver.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace kivo::test {
namespace {

namespace fs = std::filesystem;

std::string engineCaseName(const testing::TestParamInfo<Engine>& info) {
  return engineName(info.param);
}

class KivoftpTool : public testing::TestWithParam<Engine> {
protected:
  void SetUp() override {
    KIVO_START_SERVER_OR_SKIP(server_);
    ASSERT_TRUE(writeTextFile(passwordFile(), server_.endpoint().password + "\n", 0600));
  }

  std::string passwordFile() const { return scratch_ / "password"; }
  std::string url(const std::string& path = "") const {
    return "ftp://" + server_.endpoint().user + "@127.0.0.1:" + std::to_string(server_.port()) +
           "/" + path;
  }
  std::string local(const std::string& name) const { return server_.root() + "/" + name; }

  // Runs kivoftp with the engine's options, the password file and the given words.
  ProgramResult kivoftp(std::vector<std::string> words,
                        const std::vector<std::string>& environment = {}) const {
    std::vector<std::string> argv = {KIVO_CLI_PATH, "--password-file", passwordFile()};
    if (GetParam() == Engine::EventDriven) argv.insert(argv.end(), {"--timeout", "0"});
    argv.insert(argv.end(), words.begin(), words.end());
    return runProgram(argv, 20000, environment);
  }

  PyFtpdServer server_;
  TemporaryDirectory scratch_;
};

TEST_P(KivoftpTool, PwdPrintsTheDirectoryTheUrlLeadsTo) {
  fs::create_directories(local("a b/c"));
  auto result = kivoftp({"pwd", url("a%20b/c")});
  EXPECT_EQ(result.exitCode, 0) << result.errors;
  EXPECT_EQ(result.output, "/a b/c\n");
}

TEST_P(KivoftpTool, ChangesTheServerTreeAndConfirmsEachStep) {
  auto made = kivoftp({"mkdir", url(), "reports"});
  EXPECT_EQ(made.exitCode, 0) << made.errors;
  EXPECT_EQ(made.output, "created reports\n");
  EXPECT_TRUE(fs::is_directory(local("reports")));

  ASSERT_TRUE(writeTextFile(local("notes.txt"), "n\n"));
  auto moved = kivoftp({"mv", url(), "notes.txt", "reports/notes.txt"});
  EXPECT_EQ(moved.exitCode, 0) << moved.errors;
  EXPECT_EQ(moved.output, "renamed notes.txt to reports/notes.txt\n");
  EXPECT_EQ(readTextFile(local("reports/notes.txt")), "n\n");

  auto removed = kivoftp({"--quiet", "rm", url("reports"), "notes.txt"});
  EXPECT_EQ(removed.exitCode, 0) << removed.errors;
  EXPECT_EQ(removed.output, "");
  EXPECT_FALSE(fs::exists(local("reports/notes.txt")));

  auto gone = kivoftp({"rmdir", url(), "reports"});
  EXPECT_EQ(gone.exitCode, 0) << gone.errors;
  EXPECT_EQ(gone.output, "removed reports\n");
  EXPECT_FALSE(fs::exists(local("reports")));
}

TEST_P(KivoftpTool, QuotePrintsEveryReplyInFull) {
  auto result = kivoftp({"quote", url(), "SYST", "STAT", "NOOP"});
  EXPECT_EQ(result.exitCode, 0) << result.errors;
  const std::string& out = result.output;
  auto system = out.find("215 UNIX");
  auto statusFirst = out.find("211-");
  auto statusLast = out.find("\n211 ");
  auto noop = out.find("\n200 ");
  ASSERT_NE(system, std::string::npos) << out;
  ASSERT_NE(statusFirst, std::string::npos) << out;
  ASSERT_NE(statusLast, std::string::npos) << out;
  ASSERT_NE(noop, std::string::npos) << out;
  EXPECT_LT(system, statusFirst);
  EXPECT_LT(statusLast, noop);
  EXPECT_EQ(out.find('\r'), std::string::npos) << "replies are printed with LF line ends";
}

TEST_P(KivoftpTool, FailuresNameWhatFailedThenTheServersTextAndTheCode) {
  auto missing = kivoftp({"rm", url(), "no-such-file"});
  EXPECT_EQ(missing.exitCode, 6);
  EXPECT_EQ(missing.errors.rfind("kivoftp: no-such-file: 550 ", 0), 0u) << missing.errors;
  EXPECT_NE(missing.errors.find(" (error 11101)\n"), std::string::npos) << missing.errors;

  ASSERT_TRUE(writeTextFile(passwordFile(), "wrong-password\n", 0600));
  auto refused = kivoftp({"pwd", url()});
  EXPECT_EQ(refused.exitCode, 5);
  EXPECT_EQ(refused.errors.rfind("kivoftp: 127.0.0.1: login refused: 530 ", 0), 0u)
      << refused.errors;
  EXPECT_NE(refused.errors.find(" (error 11101)\n"), std::string::npos) << refused.errors;
  EXPECT_EQ(refused.output, "");
}

TEST_P(KivoftpTool, TraceShowsTheDialogueWithThePasswordMasked) {
  auto result = kivoftp({"--trace", "quote", url(), "NOOP"});
  EXPECT_EQ(result.exitCode, 0) << result.errors;
  EXPECT_NE(result.errors.find("> USER " + server_.endpoint().user), std::string::npos)
      << result.errors;
  EXPECT_NE(result.errors.find("> PASS "), std::string::npos) << result.errors;
  EXPECT_NE(result.errors.find("> NOOP"), std::string::npos) << result.errors;
  EXPECT_EQ(result.errors.find(server_.endpoint().password), std::string::npos) << result.errors;
  EXPECT_EQ(result.output.find(server_.endpoint().password), std::string::npos);
}

TEST_P(KivoftpTool, NetrcSuppliesUserAndPassword) {
  std::string netrc = scratch_ / "netrc";
  ASSERT_TRUE(writeTextFile(netrc,
                            "machine 127.0.0.1 login " + server_.endpoint().user + " password " +
                                server_.endpoint().password + "\n",
                            0600));
  std::vector<std::string> argv = {KIVO_CLI_PATH, "--netrc"};
  if (GetParam() == Engine::EventDriven) argv.insert(argv.end(), {"--timeout", "0"});
  argv.insert(argv.end(), {"pwd", "ftp://127.0.0.1:" + std::to_string(server_.port()) + "/"});
  auto result = runProgram(argv, 20000, {"NETRC=" + netrc});
  EXPECT_EQ(result.exitCode, 0) << result.errors;
  EXPECT_EQ(result.output, "/\n");
}

TEST_P(KivoftpTool, ProxyOptionGoesThroughSocks5) {
  MicrosocksServer socks;
  KIVO_START_SERVER_OR_SKIP(socks, "su", "sp");
  auto result = kivoftp(
      {"--proxy", "socks5://su:sp@127.0.0.1:" + std::to_string(socks.port()), "mkdir", url(), "s"});
  EXPECT_EQ(result.exitCode, 0) << result.errors;
  EXPECT_TRUE(fs::is_directory(local("s")));
}

TEST_P(KivoftpTool, UsageMistakesExitWithStatusTwo) {
  for (const auto& words :
       std::vector<std::vector<std::string>>{{"mv", url(), "only-one"},
                                             {"pwd", "http://127.0.0.1/"},
                                             {"--bogus", "pwd", url()},
                                             {"pwd", url("a%0D%0ADELE%20victim")}}) {
    auto result = kivoftp(words);
    EXPECT_EQ(result.exitCode, 2) << words.back() << ": " << result.errors;
    EXPECT_EQ(result.errors.rfind("kivoftp: ", 0), 0u) << result.errors;
  }
}

TEST_P(KivoftpTool, ANameWithALineBreakNeverReachesTheServer) {
  ASSERT_TRUE(writeTextFile(local("victim"), "v\n"));
  auto result = kivoftp({"rm", url(), "x\r\nDELE victim"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.errors.rfind("kivoftp: x\\r\\nDELE victim: ", 0), 0u) << result.errors;
  EXPECT_NE(result.errors.find(" (error 12001)\n"), std::string::npos) << result.errors;
  EXPECT_TRUE(fs::exists(local("victim")));
}

// The URL form with the password inline, against vsftpd as well as pyftpdlib.
TEST_P(KivoftpTool, QuoteWithInlinePasswordWorksAgainstVsftpd) {
  VsftpdServer vsftpd;
  KIVO_START_SERVER_OR_SKIP(vsftpd);
  auto ftp = vsftpd.endpoint();
  std::string base =
      "ftp://" + ftp.user + ":" + ftp.password + "@127.0.0.1:" + std::to_string(ftp.port) + "/";
  std::vector<std::string> argv = {KIVO_CLI_PATH};
  if (GetParam() == Engine::EventDriven) argv.insert(argv.end(), {"--timeout", "0"});
  argv.insert(argv.end(), {"quote", base, "PWD"});
  auto result = runProgram(argv, 20000, {});
  EXPECT_EQ(result.exitCode, 0) << result.errors;
  EXPECT_EQ(result.output.rfind("257 \"/\"", 0), 0u) << result.output;
  EXPECT_EQ(result.output.find(ftp.password), std::string::npos);
}

// vsftpd passes name bytes through unchanged, so a Latin-1 name on its disk shows whether the
// tool converts names to the selected code page on the way out and back.
TEST_P(KivoftpTool, CodePageConvertsNamesBothWays) {
  VsftpdServer vsftpd;
  KIVO_START_SERVER_OR_SKIP(vsftpd);
  fs::create_directories(vsftpd.root() + "/upload/caf\xE9");
  auto ftp = vsftpd.endpoint();
  ASSERT_TRUE(writeTextFile(passwordFile(), ftp.password + "\n", 0600));
  std::string base = "ftp://" + ftp.user + "@127.0.0.1:" + std::to_string(ftp.port) + "/";
  auto result = kivoftp({"--code-page", "ISO-8859-1", "pwd", base + "upload/caf%C3%A9"});
  EXPECT_EQ(result.exitCode, 0) << result.errors;
  EXPECT_EQ(result.output, "/upload/caf\xC3\xA9\n");

  auto made = kivoftp({"--code-page", "ISO-8859-1", "mkdir", base + "upload", "na\xC3\xAFve"});
  EXPECT_EQ(made.exitCode, 0) << made.errors;
  EXPECT_TRUE(fs::is_directory(vsftpd.root() + "/upload/na\xEFve"));

  auto unknown = kivoftp({"--code-page", "NO-SUCH-CHARSET", "pwd", base});
  EXPECT_EQ(unknown.exitCode, 2);
  EXPECT_EQ(unknown.errors.rfind("kivoftp: unknown code page 'NO-SUCH-CHARSET'", 0), 0u)
      << unknown.errors;
}

INSTANTIATE_TEST_SUITE_P(Engines, KivoftpTool,
                         testing::Values(Engine::Blocking, Engine::EventDriven), engineCaseName);

} // namespace
} // namespace kivo::test
