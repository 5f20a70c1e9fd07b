// kivoftp sync against real servers (pyftpdlib, vsftpd, proftpd): a tree both ways with its
// times, a second run that moves nothing and lists each directory once, --delete and its
// guard, the filters, a download cut before that continues its NAME.part, and a rate limit.
#include "interop/SyncServers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

namespace kivo::test {
namespace {

namespace fs = std::filesystem;

// A time in the past that no file made now has.
constexpr int64_t kOldTime = 1600000000;

// A value of "/" marks a directory; any other value is the content of a file. The names hold a
// space and UTF-8 bytes, and one directory is empty, so that quoting, encoding and bare
// directories are tried in each copy.
const Tree kTree = {
    {"top.txt", "top\n"},
    {"a", "/"},
    {"a/one.txt", "one\n"},
    {"a/b", "/"},
    {"a/b/two words.txt", "two words\n"},
    {"a/b/d\xC3\xA9j\xC3\xA0.bin", std::string(5000, 'x')},
    {"empty", "/"},
};
// One more than the "/" entries in kTree, since the root has no entry there. Both counts must
// follow a change to kTree, as must the summaries in the tests that spell out the 4 files.
constexpr int kDirectories = 4; // the root, a, a/b, empty
constexpr int kFiles = 4;

// Each test gets a server of its own and a fresh scratch directory, so no tree is left over from
// another test. Server files are prepared and checked straight on disk; only the tool under test
// goes through FTP.
class SyncTool : public testing::TestWithParam<SyncServer> {
protected:
  void SetUp() override {
    server_ = std::make_unique<AnySyncServer>(GetParam());
    KIVO_START_SERVER_OR_SKIP(*server_);
    endpoint_ = server_->endpoint();
    // The password travels in a file only its owner can read, which kivoftp() names on each run;
    // url() leaves it out.
    ASSERT_TRUE(writeTextFile(scratch_ / "password", endpoint_.password + "\n", 0600));
  }

  // A writable directory of "/" is dropped so that the path does not start with two slashes:
  // "tree/" then ends the address as ":PORT/tree/", and with "/pub" as ":PORT/pub/tree/". The name
  // is not escaped, so "pool up" reaches the tool with its space.
  std::string url(const std::string& directory) const {
    const std::string writable =
        endpoint_.writableDirectory == "/" ? "" : endpoint_.writableDirectory;
    return "ftp://" + endpoint_.user + "@127.0.0.1:" + std::to_string(endpoint_.port) + writable +
           "/" + directory;
  }
  // A path on this machine's disk, not an FTP path, so the std::filesystem calls work on it.
  std::string remote(const std::string& name) const { return server_->local(name); }
  std::string local(const std::string& name) const { return scratch_ / name; }
  std::string trace() const { return scratch_ / "trace"; }

  ProgramResult kivoftp(std::vector<std::string> words) const {
    std::vector<std::string> argv = {KIVO_CLI_PATH, "--password-file", scratch_ / "password"};
    argv.insert(argv.end(), words.begin(), words.end());
    return runProgram(argv, 60000);
  }
  /// A run with a fresh trace, whose text it leaves in traced_.
  ProgramResult traced(std::vector<std::string> words) {
    // Removing the old trace first makes the command counts those of this run alone. The first run
    // has none to remove, which fs::remove takes without an error.
    fs::remove(trace());
    // Goes in front of the "sync" word, since the tool's general options come before the command.
    words.insert(words.begin(), {"--trace-file", trace()});
    ProgramResult result = kivoftp(words);
    traced_ = readFile(trace());
    return result;
  }
  /// A remote directory the server's user may write in.
  void makeRemote(const std::string& name) {
    // Call this after writeTree: it opens up what exists now, and entries made later keep their
    // own modes. An empty name opens the writable directory itself, which a test needs before the
    // tool can create a directory there.
    fs::create_directories(remote(name));
    for (auto& entry : fs::recursive_directory_iterator(remote(name)))
      fs::permissions(entry.path(), fs::perms::all);
    // The iterator does not yield the directory it starts from, so that one is opened separately.
    fs::permissions(remote(name), fs::perms::all);
  }

  std::unique_ptr<AnySyncServer> server_;
  FtpEndpoint endpoint_;
  TemporaryDirectory scratch_;
  std::string traced_;
};

TEST_P(SyncTool, DownloadKeepsTimesAndASecondRunMovesNothing) {
  writeTree(remote("tree"), kTree);
  makeRemote("tree");
  // Set last, because creating entries changes the times of the directories around them. With the
  // old time, a download that merely left its files at the present time fails the comparison
  // below.
  setTimes(remote("tree"), kOldTime);
  auto first = kivoftp({"sync", url("tree/"), local("down")});
  ASSERT_EQ(first.exitCode, 0) << first.errors << first.output;
  EXPECT_EQ(readTree(local("down")), kTree);
  EXPECT_EQ(readTimes(local("down")), readTimes(remote("tree"))) << "times kept";
  // The summary counts files only: kTree has three directories besides, and the number is still 4.
  EXPECT_NE(first.output.find("4 transferred, 0 deleted, 0 unchanged"), std::string::npos)
      << first.output;

  auto second = traced({"sync", url("tree/"), local("down")});
  ASSERT_EQ(second.exitCode, 0) << second.errors;
  EXPECT_NE(second.output.find("0 transferred, 0 deleted, 4 unchanged"), std::string::npos)
      << second.output;
  EXPECT_EQ(commandsSent(traced_, "RETR"), 0) << traced_;
  // One listing per directory; a server without MLSD also tells each file's time by MDTM.
  const bool machine = server_->machineListings();
  EXPECT_EQ(commandsSent(traced_, machine ? "MLSD" : "LIST"), kDirectories) << traced_;
  EXPECT_EQ(commandsSent(traced_, "MDTM"), machine ? 0 : kFiles) << traced_;
  // Each listing needs one data connection and nothing else may open one. The two commands are
  // added up because either may be used to ask for it.
  EXPECT_EQ(commandsSent(traced_, "PASV") + commandsSent(traced_, "EPSV"), kDirectories);
}

TEST_P(SyncTool, UploadSetsTimesOrTrustsTheNewerCopyAndASecondRunMovesNothing) {
  writeTree(local("up"), kTree);
  setTimes(local("up"), kOldTime);
  makeRemote("");
  // Neither "made" nor "here" exists yet, so the tool has to create both levels.
  auto first = kivoftp({"sync", local("up"), url("made/here")});
  ASSERT_EQ(first.exitCode, 0) << first.errors << first.output;
  EXPECT_EQ(readTree(remote("made/here")), kTree);
  const bool mfmt = GetParam() != SyncServer::Vsftpd;
  if (mfmt) {
    EXPECT_EQ(readTimes(remote("made/here")), readTimes(local("up")));
  } else {
    // A server that cannot set times earns a message, not a failure: the exit code above is still
    // 0.
    EXPECT_NE(first.errors.find("offers no MFMT"), std::string::npos) << first.errors;
  }

  auto second = traced({"sync", local("up"), url("made/here")});
  ASSERT_EQ(second.exitCode, 0) << second.errors;
  // On vsftpd the remote copies carry the time of the upload, far later than kOldTime, and must
  // still count as unchanged.
  EXPECT_NE(second.output.find("0 transferred, 0 deleted, 4 unchanged"), std::string::npos)
      << second.output;
  EXPECT_EQ(commandsSent(traced_, "STOR") + commandsSent(traced_, "APPE"), 0) << traced_;
  // One listing per remote directory; a server without MLSD also tells each file's time.
  const bool machine = server_->machineListings();
  EXPECT_EQ(commandsSent(traced_, machine ? "MLSD" : "LIST"), kDirectories) << traced_;
  EXPECT_EQ(commandsSent(traced_, "MDTM"), machine ? 0 : kFiles) << traced_;
  EXPECT_EQ(commandsSent(traced_, "MFMT"), 0) << traced_;

  // A local change after the upload goes up again, on either kind of server.
  // (Without MFMT the change must come after the upload's second, as the server tells it.)
  writeTextFile(local("up/top.txt"), "TOP\n");
  // "TOP" is as long as "top", 4 bytes with the newline, so only the time can give the change
  // away. With MFMT the server holds 1600000000 and 1600000100 is enough; without it the local
  // time must pass that of the upload.
  const int64_t changed = mfmt ? kOldTime + 100 : static_cast<int64_t>(::time(nullptr)) + 5;
  // The first element is the access time, the second the modification time.
  const timespec later[2] = {{changed, 0}, {changed, 0}};
  ::utimensat(AT_FDCWD, local("up/top.txt").c_str(), later, 0);
  auto third = kivoftp({"sync", local("up"), url("made/here")});
  ASSERT_EQ(third.exitCode, 0) << third.errors;
  EXPECT_NE(third.output.find("put top.txt (4 bytes, "), std::string::npos) << third.output;
  EXPECT_EQ(readFile(remote("made/here/top.txt")), "TOP\n");
}

TEST_P(SyncTool, DeleteRemovesWhatTheSourceLacksButNotFromAnEmptySource) {
  writeTree(remote("src"), kTree);
  makeRemote("src");
  writeTree(local("dst"), kTree);
  // Adds to the tree already there: a lone file, and a directory with a file in it, which has to
  // be emptied before it can go.
  writeTree(local("dst"), {{"extra.txt", "x"}, {"gone", "/"}, {"gone/deep.txt", "d"}});
  auto result = kivoftp({"sync", "--delete", url("src/"), local("dst")});
  ASSERT_EQ(result.exitCode, 0) << result.errors << result.output;
  EXPECT_EQ(readTree(local("dst")), kTree);
  EXPECT_NE(result.output.find("delete gone/deep.txt"), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("rmdir gone/"), std::string::npos) << result.output;

  // An empty source would wipe the mirror: refused, and nothing goes.
  makeRemote("nothing");
  auto guarded = kivoftp({"sync", "--delete", url("nothing/"), local("dst")});
  EXPECT_EQ(guarded.exitCode, 1) << guarded.output;
  EXPECT_NE(guarded.errors.find("The source directory is empty"), std::string::npos)
      << guarded.errors;
  EXPECT_EQ(readTree(local("dst")), kTree);
  auto allowed =
      kivoftp({"sync", "--delete", "--delete-empty-source", url("nothing/"), local("dst")});
  ASSERT_EQ(allowed.exitCode, 0) << allowed.errors;
  EXPECT_EQ(readTree(local("dst")), Tree{});

  // Upwards too: the server's extra files go, the guard holds.
  writeTree(remote("dst"), {{"old.txt", "o"}, {"olddir", "/"}, {"olddir/x", "x"}});
  makeRemote("dst");
  // The step before left local("dst") empty, so it now serves as the empty source.
  auto up = kivoftp({"sync", "--delete", local("dst"), url("dst")});
  EXPECT_EQ(up.exitCode, 1) << up.output;
  EXPECT_TRUE(fs::exists(remote("dst/old.txt")));
  // A single file in the source is enough to lift the guard without --delete-empty-source.
  writeTree(local("dst"), {{"new.txt", "n"}});
  up = kivoftp({"sync", "--delete", local("dst"), url("dst")});
  ASSERT_EQ(up.exitCode, 0) << up.errors << up.output;
  EXPECT_EQ(readTree(remote("dst")), (Tree{{"new.txt", "n"}}));
}

TEST_P(SyncTool, FiltersTakeOrLeavePathsAndProtectWhatTheyLeave) {
  Tree tree = kTree;
  tree["a/skip.tmp"] = "tmp";
  tree["cache"] = "/";
  tree["cache/big.bin"] = "cached";
  writeTree(remote("filtered"), tree);
  makeRemote("filtered");
  writeTree(local("mirror"), {{"kept.tmp", "mine"}});
  auto result = kivoftp({"sync", "--delete", "--exclude", "*.tmp", "--exclude", "cache/",
                         "--exclude", "/a/b/**", url("filtered/"), local("mirror")});
  ASSERT_EQ(result.exitCode, 0) << result.errors << result.output;
  EXPECT_EQ(readTree(local("mirror")), (Tree{{"top.txt", "top\n"},
                                             {"a", "/"},
                                             {"a/one.txt", "one\n"},
                                             {"empty", "/"},
                                             {"kept.tmp", "mine"}}))
      << "what the filters leave out is neither copied nor deleted";

  // a/one.txt matches both patterns and is taken. Directories arrive although "*" matches them
  // too, so cache is there without big.bin.
  auto included = kivoftp(
      {"sync", "--include", "**/*.txt", "--exclude", "*", url("filtered/"), local("texts")});
  ASSERT_EQ(included.exitCode, 0) << included.errors;
  EXPECT_EQ(readTree(local("texts")), (Tree{{"top.txt", "top\n"},
                                            {"a", "/"},
                                            {"a/one.txt", "one\n"},
                                            {"a/b", "/"},
                                            {"a/b/two words.txt", "two words\n"},
                                            {"cache", "/"},
                                            {"empty", "/"}}));

  // Depth 1 means the files of the root alone: not even the directories a, cache and empty are
  // made.
  auto shallow = kivoftp({"sync", "--max-depth", "1", url("filtered/"), local("shallow")});
  ASSERT_EQ(shallow.exitCode, 0) << shallow.errors;
  EXPECT_EQ(readTree(local("shallow")), (Tree{{"top.txt", "top\n"}}));
}

TEST_P(SyncTool, ACutDownloadContinuesItsPartAfterTheOverlapMatches) {
  std::string big;
  // The letters change from byte to byte (0, 1 and 13 give a, h and o), so a continuation that is
  // one byte off shows up, which a single repeated letter would hide.
  for (int i = 0; i < 300000; ++i)
    big += static_cast<char>('a' + (i * 7 + i / 13) % 26);
  writeTree(remote("resume"), {{"big.bin", big}, {"small.txt", "small"}});
  makeRemote("resume");
  // As a cut run leaves it: the small file done, the big one's first 100000 bytes in its part.
  writeTree(local("got"), {{"small.txt", "small"}});
  writeTextFile(local("got/big.bin.part"), big.substr(0, 100000));
  // With the size already equal, the remote time makes the finished file compare as unchanged;
  // otherwise it could add a second RETR to the count below.
  fs::last_write_time(local("got/small.txt"), fs::last_write_time(remote("resume/small.txt")));
  auto result = traced({"sync", url("resume/"), local("got")});
  ASSERT_EQ(result.exitCode, 0) << result.errors << result.output;
  EXPECT_EQ(readTree(local("got")), (Tree{{"big.bin", big}, {"small.txt", "small"}}));
  // The download starts 64 KiB before the end of the part, at 34464, so that the bytes fetched
  // again can be compared with those held before new ones are added.
  EXPECT_NE(traced_.find("> REST " + std::to_string(100000 - 65536)), std::string::npos) << traced_;
  EXPECT_EQ(commandsSent(traced_, "RETR"), 1) << "the finished file is skipped by the comparison";

  // A part that is not the start of the remote file is dropped and the file fetched anew.
  std::string wrong = big.substr(0, 100000);
  // The changed byte has to lie in the overlap, 34464 to 99999, for the comparison to meet it.
  wrong[90000] ^= 1;
  // The finished copy from the first run would be skipped as unchanged, and the part never looked
  // at.
  fs::remove(local("got/big.bin"));
  writeTextFile(local("got/big.bin.part"), wrong);
  result = traced({"sync", url("resume/"), local("got")});
  ASSERT_EQ(result.exitCode, 0) << result.errors << result.output;
  EXPECT_EQ(readFile(local("got/big.bin")), big);
  EXPECT_FALSE(fs::exists(local("got/big.bin.part")));
  // One RETR for the continuation whose overlap does not match, one for the whole file.
  EXPECT_EQ(commandsSent(traced_, "RETR"), 2) << traced_;
}

TEST_P(SyncTool, ParallelSessionsCopyATreeAsOneDoes) {
  Tree tree = kTree;
  for (int i = 0; i < 24; ++i)
    tree["a/many" + std::to_string(i) + ".txt"] = std::string(100 + i, 'm');
  writeTree(remote("pool"), tree);
  makeRemote("pool");
  auto down = kivoftp({"sync", "--parallel", "4", url("pool/"), local("pool down")});
  ASSERT_EQ(down.exitCode, 0) << down.errors << down.output;
  EXPECT_EQ(readTree(local("pool down")), tree);
  EXPECT_EQ(readTimes(local("pool down")), readTimes(remote("pool")));
  makeRemote("");
  // Times are not compared on the way up, since vsftpd's copies do not get those of the source.
  auto up = kivoftp({"sync", "--parallel", "4", local("pool down"), url("pool up")});
  ASSERT_EQ(up.exitCode, 0) << up.errors << up.output;
  EXPECT_EQ(readTree(remote("pool up")), tree);
}

// A rate limit holds transfers back without losing a byte, over the pool's sessions too.
TEST_P(SyncTool, ALimitedRateMovesEveryByteBothWays) {
  Tree tree = kTree;
  std::string big(384 * 1024, '\0');
  // Every byte value occurs, zero and line ends included. The i / 4096 term shifts the pattern in
  // each 4 KiB block: byte 0 is 0, byte 4096 is 1, so swapped blocks would show.
  for (size_t i = 0; i < big.size(); ++i)
    big[i] = static_cast<char>((i * 131 + i / 4096) & 0xFF);
  tree["a/big.bin"] = big;
  // Starts 1000 bytes into the same data, so the two large files differ in length and content and
  // a mix-up between the two sessions cannot pass.
  tree["a/second.bin"] = big.substr(1000);
  writeTree(remote("rated"), tree);
  makeRemote("rated");
  auto down = kivoftp(
      {"sync", "--limit-rate", "2M", "--parallel", "2", url("rated/"), local("rated down")});
  ASSERT_EQ(down.exitCode, 0) << down.errors << down.output;
  EXPECT_EQ(readTree(local("rated down")), tree);
  makeRemote("");
  auto up = kivoftp({"sync", "--limit-rate", "2M", local("rated down"), url("rated up")});
  ASSERT_EQ(up.exitCode, 0) << up.errors << up.output;
  EXPECT_EQ(readTree(remote("rated up")), tree);
}

// Runs each test once per server. The server's name ends the test's name, so it must be unique and
// made of letters, digits or underscores, as gtest requires.
INSTANTIATE_TEST_SUITE_P(Servers, SyncTool,
                         testing::Values(SyncServer::Pyftpd, SyncServer::Vsftpd,
                                         SyncServer::Proftpd),
                         [](const auto& info) { return syncServerName(info.param); });

} // namespace
} // namespace kivo::test
