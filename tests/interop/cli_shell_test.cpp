// kivoftp shell against pyftpdlib: commands read from a pipe, one a line, stopping at the first
// failure unless -k; resumed downloads, the local directory and !command; quit's status; on a
// terminal, line editing with completion of the names just listed and of local names, and the
// history kept between sessions.
#include "interop/ToolRunner.h"
#include "support/TerminalProgram.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace kivo::test {
namespace {

namespace fs = std::filesystem;

class ToolShell : public ToolAgainstPyftpd {
protected:
  void SetUp() override {
    ToolAgainstPyftpd::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    fs::create_directories(remote("pub"));
    ASSERT_TRUE(writeTextFile(remote("pub/notes.txt"), "line one\nline two\n"));
    ASSERT_TRUE(writeTextFile(remote("pub/data.bin"), std::string(5000, 'd')));
  }

public:
  std::string localDirectory() const { return work(); }
  std::string password() const { return passwordFile(); }

protected:
  std::string url() const { return ToolAgainstPyftpd::url(); }
  ProgramResult shell(const std::string& lines, std::vector<std::string> options = {}) const {
    std::vector<std::string> words = {"--password-file", passwordFile()};
    words.insert(words.end(), options.begin(), options.end());
    words.insert(words.end(), {"shell", url()});
    return tool_(words, lines);
  }
};

TEST_P(ToolShell, RunsEachLineOfAPipeInTurn) {
  ASSERT_TRUE(writeTextFile(local("up.txt"), "uploaded\n"));
  auto result = shell("cd pub\n"
                      "pwd\n"
                      "ls\n"
                      "get notes.txt\n"
                      "get data.bin copy.bin\n"
                      "put up.txt\n"
                      "mkdir -p a/b\n"
                      "mv up.txt a/b/moved.txt\n"
                      "rm data.bin\n"
                      "# a comment, then an empty line\n"
                      "\n"
                      "quote NOOP\n"
                      "ascii\n"
                      "get notes.txt \"with blank.txt\"\n"
                      "binary\n"
                      "active\n"
                      "ls a/b\n"
                      "passive\n"
                      "help cd\n"
                      "quit\n"
                      "pwd\n");
  ASSERT_EQ(result.exitCode, 0) << result.errors;
  EXPECT_EQ(result.errors, "");
  EXPECT_EQ(readTextFile(local("notes.txt")), "line one\nline two\n");
  EXPECT_EQ(readTextFile(local("copy.bin")), std::string(5000, 'd'));
  EXPECT_EQ(readTextFile(local("with blank.txt")), "line one\nline two\n");
  EXPECT_EQ(readTextFile(remote("pub/a/b/moved.txt")), "uploaded\n");
  EXPECT_FALSE(fs::exists(remote("pub/data.bin")));
  const std::string& out = result.output;
  EXPECT_EQ(out.rfind("/pub\n", 0), 0u) << out;
  EXPECT_NE(out.find(" notes.txt\n"), std::string::npos) << out;
  EXPECT_NE(out.find("200 "), std::string::npos) << "quote prints the reply: " << out;
  EXPECT_NE(out.find(" moved.txt\n"), std::string::npos) << out;
  EXPECT_NE(out.find("cd DIR"), std::string::npos) << out;
  EXPECT_EQ(out.find("\n/pub\n"), std::string::npos) << "nothing runs after quit: " << out;
}

TEST_P(ToolShell, StopsAtTheFirstFailureUnlessToldToGoOn) {
  const std::string lines = "cd pub\nget missing.txt\nget notes.txt\nbogus\nrm data.bin\n";
  auto stopped = shell(lines);
  EXPECT_EQ(stopped.exitCode, 6) << "the exit status of the failure";
  EXPECT_EQ(stopped.errors.rfind("kivoftp: missing.txt: 550 ", 0), 0u) << stopped.errors;
  EXPECT_EQ(stopped.errors.find('\n'), stopped.errors.size() - 1) << "one message only";
  EXPECT_FALSE(fs::exists(local("notes.txt")));
  EXPECT_TRUE(fs::exists(remote("pub/data.bin")));

  auto kept = shell(lines, {"-k"});
  EXPECT_NE(kept.exitCode, 0);
  EXPECT_NE(kept.errors.find("kivoftp: missing.txt: 550 "), std::string::npos) << kept.errors;
  EXPECT_NE(kept.errors.find("kivoftp: unknown command 'bogus' (help lists them)\n"),
            std::string::npos)
      << kept.errors;
  EXPECT_TRUE(fs::exists(local("notes.txt")));
  EXPECT_FALSE(fs::exists(remote("pub/data.bin")));
}

TEST_P(ToolShell, WrongWordsAreUsageErrors) {
  for (const std::string line : {"get\n", "mv one\n", "cd \"unclosed\n", "pwd extra\n"}) {
    auto result = shell(line);
    EXPECT_EQ(result.exitCode, 2) << line;
    EXPECT_EQ(result.errors.rfind("kivoftp: ", 0), 0u) << result.errors;
  }
}

// get --resume and reget continue the partial file; lcd and lpwd move and
// show the local directory the transfers use; !command runs in it.
TEST_P(ToolShell, ResumesDownloadsAndWorksOnTheLocalSide) {
  fs::create_directories(local("into"));
  ASSERT_TRUE(writeTextFile(local("into/data.bin.part"), std::string(2000, 'd')));
  ASSERT_TRUE(writeTextFile(local("into/notes.txt"), "line one\n"));
  auto result = shell("cd pub\n"
                      "lcd into\n"
                      "lpwd\n"
                      "reget data.bin\n"
                      "get --resume notes.txt\n"
                      "!ls > listed.txt\n"
                      "get -- --resume\n",
                      {"-k"});
  EXPECT_EQ(result.exitCode, 6) << "the last command fails: " << result.errors;
  EXPECT_EQ(readTextFile(local("into/data.bin")), std::string(5000, 'd'));
  EXPECT_FALSE(fs::exists(local("into/data.bin.part")));
  EXPECT_EQ(readTextFile(local("into/notes.txt")), "line one\nline two\n");
  EXPECT_NE(result.output.find("resumed data.bin at byte 2000: fetched 3000 bytes (5000 in all)\n"),
            std::string::npos)
      << result.output;
  EXPECT_NE(result.output.find("resumed notes.txt at byte 9: fetched 9 bytes (18 in all)\n"),
            std::string::npos)
      << result.output;
  EXPECT_NE(result.output.find("local directory " + fs::canonical(local("into")).string() + "\n"),
            std::string::npos)
      << result.output;
  EXPECT_NE(result.output.find("\n" + fs::canonical(local("into")).string() + "\n"),
            std::string::npos)
      << "lpwd: " << result.output;
  EXPECT_NE(readTextFile(local("into/listed.txt")).find("notes.txt"), std::string::npos);
  EXPECT_NE(result.errors.find("kivoftp: --resume: 550 "), std::string::npos)
      << "after --, --resume is a name: " << result.errors;
}

// quit leaves with the status of the command before it; a !command's exit status is its own.
TEST_P(ToolShell, QuitLeavesWithTheStatusOfTheLastCommand) {
  struct Case {
    std::string lines;
    int exitCode;
  };
  const std::vector<Case> cases = {
      {"cd nowhere\nquit\n", 6}, {"cd nowhere\npwd\nquit\n", 0},       {"pwd\n!exit 3\nquit\n", 3},
      {"!true\nquit\n", 0},      {"get --bogus notes.txt\nquit\n", 2},
  };
  for (const Case& c : cases) {
    auto result = shell(c.lines, {"-k"});
    EXPECT_EQ(result.exitCode, c.exitCode) << c.lines << result.errors;
  }
}

/// The tool on a terminal in the work directory with a history of its own.
std::vector<std::string> terminalArgv(const ToolShell& test, const std::string& state,
                                      Engine engine, const std::string& url) {
  std::vector<std::string> argv = {
      "/usr/bin/env", "XDG_STATE_HOME=" + state,  "/bin/sh",
      "-c",           "cd \"$0\" && exec \"$@\"", test.localDirectory(),
      KIVO_CLI_PATH,  "--password-file",          test.password()};
  if (engine == Engine::EventDriven) argv.insert(argv.end(), {"--timeout", "0"});
  argv.insert(argv.end(), {"shell", url});
  return argv;
}

// libedit on a terminal: "ls" fills the names that TAB then completes.
TEST_P(ToolShell, OnATerminalTabCompletesTheNamesOfTheLastListing) {
  auto result =
      runOnTerminal(terminalArgv(*this, scratch_ / "state", GetParam(), url() + "pub"),
                    {{"kivoftp> ", "ls\n"}, {"kivoftp> ", "get no\t\n"}, {"kivoftp> ", "quit\n"}});
  EXPECT_EQ(result.exitCode, 0) << result.screen;
  EXPECT_NE(result.screen.find("kivoftp> "), std::string::npos) << result.screen;
  EXPECT_EQ(readTextFile(local("notes.txt")), "line one\nline two\n") << result.screen;
}

// put, mput and lcd complete local names: files and directories, a directory with "/" and no
// blank after it so that the name inside follows.
TEST_P(ToolShell, OnATerminalTabCompletesLocalNamesForPutMputAndLcd) {
  fs::create_directories(local("folder/inner"));
  ASSERT_TRUE(writeTextFile(local("upload-me.txt"), "up\n"));
  ASSERT_TRUE(writeTextFile(local("folder/inner/deep.txt"), "deep\n"));
  auto result = runOnTerminal(terminalArgv(*this, scratch_ / "state", GetParam(), url() + "pub"),
                              {{"kivoftp> ", "put upl\t\n"},
                               {"kivoftp> ", "lcd fo\tin\t\n"},
                               {"kivoftp> ", "mput de\t\n"},
                               {"kivoftp> ", "quit\n"}});
  EXPECT_EQ(result.exitCode, 0) << result.screen;
  EXPECT_EQ(readTextFile(remote("pub/upload-me.txt")), "up\n") << result.screen;
  EXPECT_NE(result.screen.find("local directory " + fs::canonical(local("folder/inner")).string()),
            std::string::npos)
      << result.screen;
  EXPECT_EQ(readTextFile(remote("pub/deep.txt")), "deep\n") << result.screen;
}

// The lines typed are kept for the next session (Up brings the last back), in the state
// directory, readable by their owner alone; a raw PASS is not kept.
TEST_P(ToolShell, TheHistoryIsKeptBetweenSessions) {
  const std::string state = scratch_ / "state";
  auto first = runOnTerminal(terminalArgv(*this, state, GetParam(), url()),
                             {{"kivoftp> ", "cd pub\n"},
                              {"kivoftp> ", "quote PASS hunter2\n"},
                              {"kivoftp> ", "pwd\n"},
                              {"kivoftp> ", "quit\n"}});
  EXPECT_EQ(first.exitCode, 0) << first.screen;
  const std::string history = state + "/kivoftp/history";
  EXPECT_EQ(readTextFile(history), "cd pub\npwd\nquit\n");
  EXPECT_EQ(fs::status(history).permissions() & fs::perms::mask,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(state + "/kivoftp").permissions() & fs::perms::mask, fs::perms::owner_all);
  // Up three times: "cd pub", run again.
  auto second = runOnTerminal(
      terminalArgv(*this, state, GetParam(), url()),
      {{"kivoftp> ", "\x1b[A\x1b[A\x1b[A\n"}, {"kivoftp> ", "pwd\n"}, {"kivoftp> ", "quit\n"}});
  EXPECT_EQ(second.exitCode, 0) << second.screen;
  EXPECT_NE(second.screen.find("/pub\n"), std::string::npos) << second.screen;
  EXPECT_EQ(readTextFile(history), "cd pub\npwd\nquit\ncd pub\npwd\nquit\n");
}

INSTANTIATE_TEST_SUITE_P(Engines, ToolShell, testing::Values(Engine::Blocking, Engine::EventDriven),
                         engineCaseName);

} // namespace
} // namespace kivo::test
