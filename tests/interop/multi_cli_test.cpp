// kivoftp mput, mget and get of a directory against real servers (pyftpdlib and vsftpd): a tree
// goes up and comes back equal, a missing remote directory is made, a line per file and a
// summary, skipped and failed files, and the refusal of the event-driven engine.
#include "interop/FtpDriver.h"
#include "interop/MultiFileServers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>

namespace kivo::test {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> found;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    found.push_back(line);
  return found;
}

class MultiFileTool : public testing::TestWithParam<ServerKind> {
protected:
  void SetUp() override {
    server_ = std::make_unique<RealServer>(GetParam());
    KIVO_START_SERVER_OR_SKIP(*server_);
    endpoint_ = server_->endpoint();
    ASSERT_TRUE(writeTextFile(scratch_ / "password", endpoint_.password + "\n", 0600));
    fs::create_directories(scratch_ / "up/level1/level2/level3");
    fs::create_directories(scratch_ / "up/empty dir");
    writeTextFile(scratch_ / "up/top.txt", "top\n");
    writeTextFile(scratch_ / "up/level1/a b.txt", "a b\n");
    writeTextFile(scratch_ / "up/level1/level2/level3/d\xC3\xA9j\xC3\xA0.txt", "utf-8\n");
  }

  /// The URL of a directory below the writable one.
  std::string url(const std::string& directory) const {
    std::string writable = endpoint_.writableDirectory == "/" ? "" : endpoint_.writableDirectory;
    return "ftp://" + endpoint_.user + "@127.0.0.1:" + std::to_string(endpoint_.port) + writable +
           "/" + directory;
  }
  std::string remote(const std::string& directory) const { return server_->local(directory); }

  ProgramResult kivoftp(const std::vector<std::string>& words) const {
    std::vector<std::string> argv = {KIVO_CLI_PATH, "--password-file", scratch_ / "password"};
    argv.insert(argv.end(), words.begin(), words.end());
    return runProgram(argv, 30000);
  }

  std::unique_ptr<RealServer> server_;
  FtpEndpoint endpoint_;
  TemporaryDirectory scratch_;
};

TEST_P(MultiFileTool, MputAndMgetCopyATreeBothWays) {
  fs::create_directories(remote("tree"));
  fs::permissions(remote("tree"), fs::perms::all);
  auto up = kivoftp({"mput", url("tree/"), "*", "-C", scratch_ / "up"});
  ASSERT_EQ(up.exitCode, 0) << up.errors;
  const std::vector<std::string> put = lines(up.output);
  ASSERT_EQ(put.size(), 4u) << up.output;
  EXPECT_EQ(put[0], "put level1/a b.txt (4 bytes)");
  EXPECT_EQ(put[1], "put level1/level2/level3/d\xC3\xA9j\xC3\xA0.txt (6 bytes)");
  EXPECT_EQ(put[2], "put top.txt (4 bytes)");
  EXPECT_EQ(put[3].rfind("3 transferred, 0 skipped, 0 failed, 14 B in ", 0), 0u) << put[3];
  EXPECT_EQ(readTree(remote("tree")), readTree(scratch_ / "up"));

  auto down = kivoftp({"mget", url("tree/"), "*", "-d", scratch_ / "down"});
  ASSERT_EQ(down.exitCode, 0) << down.errors;
  const std::vector<std::string> got = lines(down.output);
  ASSERT_EQ(got.size(), 4u) << down.output;
  EXPECT_EQ(got[0], "get top.txt (4 bytes)");
  EXPECT_EQ(got[3].rfind("3 transferred, 0 skipped, 0 failed, 14 B in ", 0), 0u) << got[3];
  EXPECT_EQ(readTree(scratch_ / "down"), readTree(scratch_ / "up"));
}

// As mget makes its destination, mput makes the remote directory it is given, parents and
// all; one that exists is entered as it is.
TEST_P(MultiFileTool, MputMakesAMissingRemoteDirectory) {
  auto up = kivoftp({"mput", url("new/deeper/"), "top.txt", "-C", scratch_ / "up"});
  ASSERT_EQ(up.exitCode, 0) << up.errors;
  const std::vector<std::string> said = lines(up.output);
  ASSERT_EQ(said.size(), 4u) << up.output;
  // pyftpdlib's names are relative to the login directory, vsftpd's below its upload one.
  auto endsWith = [](const std::string& line, const std::string& end) {
    return line.size() >= end.size() &&
           line.compare(line.size() - end.size(), end.size(), end) == 0;
  };
  EXPECT_EQ(said[0].rfind("created ", 0), 0u) << up.output;
  EXPECT_TRUE(endsWith(said[0], "new")) << up.output;
  EXPECT_TRUE(endsWith(said[1], "new/deeper")) << up.output;
  EXPECT_EQ(said[2], "put top.txt (4 bytes)");
  EXPECT_EQ(readTextFile(remote("new/deeper/top.txt")), "top\n");

  auto again = kivoftp({"mput", url("new/deeper/"), "*", "-C", scratch_ / "up"});
  ASSERT_EQ(again.exitCode, 0) << again.errors;
  EXPECT_EQ(again.output.find("created"), std::string::npos) << again.output;
  EXPECT_EQ(readTree(remote("new/deeper")), readTree(scratch_ / "up"));
}

TEST_P(MultiFileTool, ParallelCopiesATreeBothWaysWithTheLinesOfOneSession) {
  for (int i = 0; i < 12; ++i)
    writeTextFile(scratch_ / ("up/level1/many" + std::to_string(i) + ".txt"), std::to_string(i));
  for (const char* tree : {"one", "pool"}) {
    fs::create_directories(remote(tree));
    fs::permissions(remote(tree), fs::perms::all);
  }
  // Lines without the summary's time.
  auto printed = [](const ProgramResult& result) {
    std::vector<std::string> all = lines(result.output);
    if (!all.empty()) all.back() = all.back().substr(0, all.back().find(" in "));
    return all;
  };
  auto upOne = kivoftp({"mput", url("one/"), "*", "-C", scratch_ / "up"});
  auto upPool = kivoftp({"--parallel", "4", "mput", url("pool/"), "*", "-C", scratch_ / "up"});
  ASSERT_EQ(upPool.exitCode, 0) << upPool.errors;
  EXPECT_EQ(printed(upPool), printed(upOne));
  EXPECT_EQ(lines(upPool.output).size(), 16u) << upPool.output;
  EXPECT_EQ(readTree(remote("pool")), readTree(scratch_ / "up"));

  auto downPool =
      kivoftp({"mget", "--parallel", "4", url("pool/"), "*", "-d", scratch_ / "down pool"});
  auto downOne = kivoftp({"mget", url("pool/"), "*", "-d", scratch_ / "down one"});
  ASSERT_EQ(downPool.exitCode, 0) << downPool.errors;
  EXPECT_EQ(printed(downPool), printed(downOne));
  EXPECT_EQ(readTree(scratch_ / "down pool"), readTree(scratch_ / "up"));
}

TEST_P(MultiFileTool, PatternsReportSkippedAndFailedFiles) {
  fs::create_directories(remote("flat"));
  writeTextFile(remote("flat/one.txt"), "1");
  writeTextFile(remote("flat/two.txt"), "22");
  writeTextFile(remote("flat/other.bin"), "b");
  fs::create_directories(scratch_ / "down/two.txt/in the way");
  auto result = kivoftp({"mget", url("flat"), "*.txt", "*.none", "-d", scratch_ / "down"});
  EXPECT_EQ(result.exitCode, 10) << "some files of the call failed";
  std::vector<std::string> printed = lines(result.output);
  ASSERT_EQ(printed.size(), 4u) << result.output;
  // The server's listing order decides which of the two comes first.
  std::sort(printed.begin(), printed.begin() + 2);
  EXPECT_EQ(printed[0], "failed two.txt: not retrieved: Cannot write " + scratch_ / "down" +
                            "/two.txt: Is a directory")
      << "the line says why";
  EXPECT_EQ(printed[1], "get one.txt (1 byte)");
  EXPECT_EQ(printed[2], "skipped *.none: nothing matches on the server");
  EXPECT_EQ(printed[3].rfind("1 transferred, 1 skipped, 1 failed, 1 B in ", 0), 0u);
  EXPECT_NE(result.errors.find("1 file failed"), std::string::npos) << result.errors;
  EXPECT_EQ(readTree(scratch_ / "down"),
            (Tree{{"one.txt", "1"}, {"two.txt", "/"}, {"two.txt/in the way", "/"}}));
}

// A tree deeper than --max-depth fails the call with a text naming where (exit status 1);
// what was fetched before stays.
TEST_P(MultiFileTool, ATreeDeeperThanMaxDepthFailsTheCall) {
  fs::create_directories(remote("deep/a/b/c"));
  writeTextFile(remote("deep/top.txt"), "top");
  writeTextFile(remote("deep/a/b/c/far.txt"), "far");
  auto result = kivoftp({"mget", "--max-depth", "2", url("deep/"), "*", "-d", scratch_ / "down"});
  EXPECT_EQ(result.exitCode, 1) << result.errors;
  EXPECT_NE(result.errors.find("The tree is deeper than 2 levels (MaxTreeDepth) at "),
            std::string::npos)
      << result.errors;
  EXPECT_NE(result.errors.find("a/b/c (error 11106)\n"), std::string::npos) << result.errors;
  EXPECT_FALSE(fs::exists(scratch_ / "down/a/b/c/far.txt"));
  auto up = kivoftp({"mput", "--max-depth", "2", url("deep/"), "*", "-C", scratch_ / "up"});
  EXPECT_EQ(up.exitCode, 1) << up.errors;
  EXPECT_NE(up.errors.find("(MaxTreeDepth) at level1/level2/level3 (error 11106)"),
            std::string::npos)
      << up.errors;
}

TEST_P(MultiFileTool, GetOfADirectoryListsIt) {
  fs::create_directories(remote("listed/inner"));
  writeTextFile(remote("listed/file.txt"), "12345");
  auto result = kivoftp({"get", url("listed/")});
  ASSERT_EQ(result.exitCode, 0) << result.errors;
  std::vector<std::string> listed = lines(result.output);
  ASSERT_EQ(listed.size(), 2u) << result.output;
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed[0].front(), '-');
  EXPECT_EQ(listed[0].substr(listed[0].size() - 9), " file.txt");
  EXPECT_EQ(listed[1].front(), 'd');
  EXPECT_EQ(listed[1].substr(listed[1].size() - 7), " inner/");
}

TEST_P(MultiFileTool, TheEventDrivenEngineIsRefused) {
  auto result = kivoftp({"--timeout", "0", "mput", url(""), "*"});
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_NE(result.errors.find("blocking engine"), std::string::npos) << result.errors;
}

INSTANTIATE_TEST_SUITE_P(Servers, MultiFileTool,
                         testing::Values(ServerKind::Pyftpd, ServerKind::Vsftpd),
                         [](const auto& info) { return serverName(info.param); });

} // namespace
} // namespace kivo::test
