// kivoftp shell against pyftpdlib: commands read from a pipe, one a line, stopping at the first
// failure unless -k; on a terminal, line editing with completion of the names just listed.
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

// libedit on a terminal: "ls" fills the names that TAB then completes.
TEST_P(ToolShell, OnATerminalTabCompletesTheNamesOfTheLastListing) {
  std::vector<std::string> argv = {"/bin/sh",     "-c",          "cd \"$0\" && exec \"$@\"",
                                   work(),        KIVO_CLI_PATH, "--password-file",
                                   passwordFile()};
  if (GetParam() == Engine::EventDriven) argv.insert(argv.end(), {"--timeout", "0"});
  argv.insert(argv.end(), {"shell", url() + "pub"});
  auto result = runOnTerminal(
      argv, {{"kivoftp> ", "ls\n"}, {"kivoftp> ", "get no\t\n"}, {"kivoftp> ", "quit\n"}});
  EXPECT_EQ(result.exitCode, 0) << result.screen;
  EXPECT_NE(result.screen.find("kivoftp> "), std::string::npos) << result.screen;
  EXPECT_EQ(readTextFile(local("notes.txt")), "line one\nline two\n") << result.screen;
}

INSTANTIATE_TEST_SUITE_P(Engines, ToolShell, testing::Values(Engine::Blocking, Engine::EventDriven),
                         engineCaseName);

} // namespace
} // namespace kivo::test
