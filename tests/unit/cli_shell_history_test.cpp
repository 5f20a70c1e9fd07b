// The shell's history file: which lines it keeps, the last 1000 of them, owner-only, and never
// written through a symbolic link.
#include "ShellHistory.h"

#include "support/ChildProcess.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace kivoftp {
namespace {

namespace fs = std::filesystem;

// Checks which lines the shell's history keeps and what loading and appending do to the file. The
// rule for keeping a line is tested as a function and then through append, which must leave a raw
// password command out. Loading also shortens a file that is too long, and a second load confirms
// the rewritten text.
TEST(ShellHistory, KeepsNoBlankLineAndNoRawPassword) {
  struct Case {
    std::string line;
    bool kept;
  };
  const std::vector<Case> cases = {
      {"get notes.txt", true},  {"   ", false},           {"", false},
      {"quote PASS s3", false}, {"QUOTE pass s3", false}, {"site ACCT a", false},
      {"quote NOOP", true},     {"quote", true},          {"quote \"PASS x\"", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(keptInHistory(c.line), c.kept) << c.line;
}

TEST(ShellHistory, AFileGrownTooLongKeepsItsLastLines) {
  kivo::test::TemporaryDirectory scratch;
  const std::string path = scratch / "history";
  std::string text;
  // Blank lines and CRs must not count towards the limit. With 20 lines too many, pwd 0 to pwd 19
  // go and pwd 20 becomes the first.
  for (size_t i = 0; i < kHistoryLines + 20; ++i)
    text += "pwd " + std::to_string(i) + "\r\n\n";
  ASSERT_TRUE(kivo::test::writeTextFile(path, text, 0600));
  HistoryFile history(path);
  const std::vector<std::string> entries = history.load();
  ASSERT_EQ(entries.size(), kHistoryLines);
  EXPECT_EQ(entries.front(), "pwd 20");
  EXPECT_EQ(entries.back(), "pwd " + std::to_string(kHistoryLines + 19));
  const std::string rewritten = kivo::test::readTextFile(path);
  EXPECT_EQ(rewritten.rfind("pwd 20\n", 0), 0u);
  EXPECT_EQ(HistoryFile(path).load(), entries);
}

TEST(ShellHistory, AppendMakesAnOwnerOnlyFileAndFollowsNoLink) {
  kivo::test::TemporaryDirectory scratch;
  // Neither directory exists yet, so append has to create both.
  const std::string path = scratch / "state/kivoftp/history";
  HistoryFile history(path);
  history.append("cd pub");
  history.append("quote PASS secret");
  history.append("ls");
  EXPECT_EQ(kivo::test::readTextFile(path), "cd pub\nls\n");
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((scratch / "state/kivoftp").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  const std::string elsewhere = scratch / "elsewhere";
  ASSERT_TRUE(kivo::test::writeTextFile(elsewhere, "untouched\n", 0644));
  const std::string linked = scratch / "linked-history";
  fs::create_symlink(elsewhere, linked);
  HistoryFile(linked).append("pwd");
  EXPECT_EQ(kivo::test::readTextFile(elsewhere), "untouched\n");
  // Loading refuses the link too: the target holds a line, yet no entry comes back.
  EXPECT_TRUE(HistoryFile(linked).load().empty());
}

} // namespace
} // namespace kivoftp
