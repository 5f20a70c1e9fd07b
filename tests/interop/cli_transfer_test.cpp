// The kivoftp tool's ls, get and put against a real pyftpdlib, with the blocking engine and
// with the event-driven one (--timeout 0).
#include "interop/ToolRunner.h"
#include "support/ZipTrees.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <random>

namespace kivo::test {
namespace {

namespace fs = std::filesystem;

// Bytes of every value, line ends and NULs included, so any conversion on the way shows.
std::string binaryContent(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes)
    c = static_cast<char>(random() & 0xFF);
  return bytes;
}

using KivoftpTransfers = ToolAgainstPyftpd;

// LIST marks the link; pyftpdlib's MLSD reports it as the file it names.
TEST_P(KivoftpTransfers, LsPrintsTypeSizeAndNameWithDirectoriesAndLinksMarked) {
  fs::create_directories(remote("pub/docs"));
  ASSERT_TRUE(writeTextFile(remote("pub/notes.txt"), std::string(1234, 'n')));
  fs::create_symlink("notes.txt", remote("pub/latest"));
  auto result = kivoftp({"--no-features", "ls", url("pub")});
  ASSERT_EQ(result.exitCode, 0) << result.errors;
  std::istringstream lines(result.output);
  std::vector<std::string> printed;
  for (std::string line; std::getline(lines, line);)
    printed.push_back(line);
  ASSERT_EQ(printed.size(), 3u) << result.output;
  auto lineOf = [&](const std::string& type) {
    for (const auto& line : printed)
      if (line.rfind(type + " ", 0) == 0) return line;
    return std::string();
  };
  std::string file = lineOf("-");
  EXPECT_NE(file.find(" 1234 "), std::string::npos) << result.output;
  EXPECT_EQ(file.substr(file.rfind(' ')), " notes.txt") << file;
  std::string directory = lineOf("d");
  EXPECT_EQ(directory.substr(directory.rfind(' ')), " docs/") << directory;
  std::string link = lineOf("l");
  EXPECT_NE(link.find(" latest -> notes.txt"), std::string::npos) << link;
}

// pyftpdlib offers MLSD: ls shows exact sizes and the modification time in UTC.
TEST_P(KivoftpTransfers, LsListsWithMlsdWhereTheServerOffersIt) {
  fs::create_directories(remote("pub/sub dir"));
  ASSERT_TRUE(writeTextFile(remote("pub/big; name.bin"), std::string(123457, 'b')));
  // 2021-03-04 05:06:00 UTC.
  const timespec stamp{1614834360, 0};
  const timespec times[2] = {stamp, stamp};
  ASSERT_EQ(::utimensat(AT_FDCWD, remote("pub/big; name.bin").c_str(), times, 0), 0);
  auto result = kivoftp({"--trace", "ls", url("pub")});
  ASSERT_EQ(result.exitCode, 0) << result.errors;
  EXPECT_NE(result.errors.find("> MLSD"), std::string::npos) << result.errors;
  EXPECT_NE(result.output.find("-       123457 2021-03-04 05:06:00 big; name.bin\n"),
            std::string::npos)
      << result.output;
  EXPECT_NE(result.output.find(" sub dir/\n"), std::string::npos) << result.output;
  EXPECT_EQ(result.output.find(" ..\n"), std::string::npos) << result.output;
  auto json = kivoftp({"--json", "ls", url("pub")});
  ASSERT_EQ(json.exitCode, 0) << json.errors;
  EXPECT_NE(json.output.find("{\"name\":\"big; name.bin\",\"type\":\"-\",\"size\":123457,"),
            std::string::npos)
      << json.output;
  EXPECT_NE(json.output.find("\"timestamp\":\"2021-03-04 05:06:00\""), std::string::npos)
      << json.output;
}

TEST_P(KivoftpTransfers, LsRawPrintsTheListingAsTheServerSentIt) {
  ASSERT_TRUE(writeTextFile(remote("one.txt"), "1"));
  fs::create_directories(remote("two"));
  auto result = kivoftp({"ls", "--raw", url()});
  ASSERT_EQ(result.exitCode, 0) << result.errors;
  EXPECT_NE(result.output.find("one.txt\r\n"), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("\r\ndrwx"), std::string::npos) << result.output;
  EXPECT_EQ(result.output.rfind("-rw", 0), 0u) << result.output;
}

TEST_P(KivoftpTransfers, GetWritesTheRemoteFileUnderItsNameInTheCurrentDirectory) {
  fs::create_directories(remote("pub"));
  std::string content = binaryContent(300000, 1);
  ASSERT_TRUE(writeTextFile(remote("pub/data.bin"), content));
  auto result = kivoftp({"get", url("pub/data.bin")});
  ASSERT_EQ(result.exitCode, 0) << result.errors;
  EXPECT_EQ(readTextFile(local("data.bin")), content);
  EXPECT_EQ(result.output, "downloaded data.bin to data.bin (300000 bytes)\n");
  EXPECT_EQ(result.errors, "") << "no progress bar when stderr is no terminal";
}

TEST_P(KivoftpTransfers, GetToStdoutStreamsTheBytesUnchanged) {
  std::string content = binaryContent(2500000, 2);
  ASSERT_TRUE(writeTextFile(remote("big.bin"), content));
  auto result = kivoftp({"get", url("big.bin"), "-o", "-"});
  ASSERT_EQ(result.exitCode, 0) << result.errors;
  EXPECT_TRUE(result.output == content) << "got " << result.output.size() << " bytes";
  EXPECT_FALSE(fs::exists(local("big.bin")));
}

TEST_P(KivoftpTransfers, GetResumeFetchesOnlyWhatTheLocalFileLacks) {
  std::string content = binaryContent(100000, 3);
  ASSERT_TRUE(writeTextFile(remote("part.bin"), content));
  ASSERT_TRUE(writeTextFile(local("part.bin"), content.substr(0, 40000)));
  auto result = kivoftp({"get", url("part.bin"), "--resume"});
  ASSERT_EQ(result.exitCode, 0) << result.errors;
  EXPECT_EQ(result.output, "resumed part.bin at byte 40000: fetched 60000 bytes (100000 in all)\n")
      << "the start was kept, not fetched again";
  EXPECT_TRUE(readTextFile(local("part.bin")) == content);
}

// A partial file that is no prefix of the remote one (replaced by one as large, and older) is
// not resumed into a corrupt file: the bytes before its end (64 KiB, or all of a shorter one)
// are fetched again and compared, and a difference refuses the resume (exit status 11) with
// nothing appended.
TEST_P(KivoftpTransfers, GetResumeRefusesAPartialFileThatIsNoPrefixOfTheRemoteOne) {
  const std::string content = binaryContent(100000, 3);
  ASSERT_TRUE(writeTextFile(remote("part.bin"), content));
  struct Case {
    size_t partial;
    size_t changed; // the byte that differs
    size_t overlap;
  };
  for (const Case& c : {Case{40000, 39000, 40000}, Case{90000, 80000, 65536}}) {
    SCOPED_TRACE(c.partial);
    std::string start = content.substr(0, c.partial);
    start[c.changed] = static_cast<char>(start[c.changed] ^ 0x55);
    ASSERT_TRUE(writeTextFile(local("part.bin"), start));
    auto result = kivoftp({"get", url("part.bin"), "--resume"});
    EXPECT_EQ(result.exitCode, 11) << result.errors;
    EXPECT_EQ(result.errors, "kivoftp: part.bin: The remote file changed: its " +
                                 std::to_string(c.overlap) + " bytes before byte " +
                                 std::to_string(c.partial) +
                                 " differ from the partial file's; not resumed (error 11104)\n");
    EXPECT_TRUE(readTextFile(local("part.bin")) == start) << "the partial file is as it was";
  }
}

TEST_P(KivoftpTransfers, PutToADirectoryUrlUsesTheFilesBaseName) {
  fs::create_directories(remote("in"));
  fs::create_directories(local("sub"));
  std::string content = binaryContent(200000, 4);
  ASSERT_TRUE(writeTextFile(local("sub/report.bin"), content));
  auto result = kivoftp({"put", "sub/report.bin", url("in/")});
  ASSERT_EQ(result.exitCode, 0) << result.errors;
  EXPECT_TRUE(readTextFile(remote("in/report.bin")) == content);

  auto renamed = kivoftp({"--quiet", "put", "sub/report.bin", url("in/copy.bin")});
  ASSERT_EQ(renamed.exitCode, 0) << renamed.errors;
  EXPECT_EQ(renamed.output, "");
  EXPECT_TRUE(readTextFile(remote("in/copy.bin")) == content);
}

TEST_P(KivoftpTransfers, PutAppendExtendsTheRemoteFile) {
  ASSERT_TRUE(writeTextFile(remote("log.txt"), "first\n"));
  ASSERT_TRUE(writeTextFile(local("more.txt"), "second\n"));
  auto result = kivoftp({"put", "--append", "more.txt", url("log.txt")});
  ASSERT_EQ(result.exitCode, 0) << result.errors;
  EXPECT_EQ(readTextFile(remote("log.txt")), "first\nsecond\n");
}

TEST_P(KivoftpTransfers, PutUniqueLeavesTheExistingFileAndReportsTheNewName) {
  ASSERT_TRUE(writeTextFile(remote("same.txt"), "old\n"));
  ASSERT_TRUE(writeTextFile(local("same.txt"), "new\n"));
  auto result = kivoftp({"put", "--unique", "same.txt", url()});
  ASSERT_EQ(result.exitCode, 0) << result.errors;
  EXPECT_EQ(readTextFile(remote("same.txt")), "old\n");
  std::vector<std::string> created;
  for (const auto& entry : fs::directory_iterator(server_.root()))
    if (entry.path().filename() != "same.txt") created.push_back(entry.path().filename());
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(readTextFile(remote(created[0])), "new\n");
  EXPECT_NE(result.output.find(created[0]), std::string::npos) << result.output;
}

TEST_P(KivoftpTransfers, PutResumeSendsOnlyWhatTheRemoteFileLacks) {
  std::string content = binaryContent(120000, 5);
  ASSERT_TRUE(writeTextFile(local("up.bin"), content));
  std::string start(50000, 'R');
  ASSERT_TRUE(writeTextFile(remote("up.bin"), start));
  auto result = kivoftp({"put", "--resume", "up.bin", url()});
  ASSERT_EQ(result.exitCode, 0) << result.errors;
  EXPECT_TRUE(readTextFile(remote("up.bin")) == start + content.substr(start.size()));

  auto again = kivoftp({"put", "--resume", "up.bin", url()});
  ASSERT_EQ(again.exitCode, 0) << again.errors;
  EXPECT_EQ(again.output, "up.bin is already complete (120000 bytes)\n");
}

// --zero-copy moves the same bytes: a download spliced into the file the tool opened, an
// upload sent from its file, and a resume whose compared start comes the copy way first.
TEST_P(KivoftpTransfers, ZeroCopyCarriesTheSameBytes) {
  const std::string content = binaryContent(2500000, 7);
  ASSERT_TRUE(writeTextFile(remote("z.bin"), content));
  auto got = kivoftp({"--zero-copy", "get", url("z.bin")});
  ASSERT_EQ(got.exitCode, 0) << got.errors;
  EXPECT_EQ(got.output, "downloaded z.bin to z.bin (2500000 bytes)\n") << "every byte counted";
  EXPECT_TRUE(readTextFile(local("z.bin")) == content);

  ASSERT_TRUE(writeTextFile(local("up.bin"), content));
  auto put = kivoftp({"--zero-copy", "put", "up.bin", url()});
  ASSERT_EQ(put.exitCode, 0) << put.errors;
  EXPECT_TRUE(readTextFile(remote("up.bin")) == content);

  ASSERT_TRUE(writeTextFile(local("part.bin"), content.substr(0, 1000000)));
  ASSERT_TRUE(writeTextFile(remote("part.bin"), content));
  auto resumed = kivoftp({"--zero-copy", "get", "--resume", url("part.bin")});
  ASSERT_EQ(resumed.exitCode, 0) << resumed.errors;
  EXPECT_TRUE(readTextFile(local("part.bin")) == content);
}

TEST_P(KivoftpTransfers, ActiveModeListsDownloadsAndUploads) {
  std::string content = binaryContent(150000, 6);
  ASSERT_TRUE(writeTextFile(remote("a.bin"), content));
  auto listed = kivoftp({"--active", "--trace", "ls", url()});
  ASSERT_EQ(listed.exitCode, 0) << listed.errors;
  EXPECT_NE(listed.errors.find("> PORT 127,0,0,1,"), std::string::npos) << listed.errors;
  EXPECT_EQ(listed.errors.find("> PASV"), std::string::npos) << listed.errors;
  EXPECT_NE(listed.output.find(" a.bin\n"), std::string::npos) << listed.output;

  auto fetched = kivoftp({"--active", "get", url("a.bin"), "-o", "b.bin"});
  ASSERT_EQ(fetched.exitCode, 0) << fetched.errors;
  EXPECT_TRUE(readTextFile(local("b.bin")) == content);

  auto stored = kivoftp({"--active", "put", "b.bin", url()});
  ASSERT_EQ(stored.exitCode, 0) << stored.errors;
  EXPECT_TRUE(readTextFile(remote("b.bin")) == content);
}

// A login leaves the server in ASCII type, so only a change to binary shows on the wire.
TEST_P(KivoftpTransfers, LsRunsInAsciiTypeAndGetInBinaryUnlessTold) {
  ASSERT_TRUE(writeTextFile(remote("t.txt"), "a\nb\n"));
  auto listed = kivoftp({"--trace", "ls", url()});
  ASSERT_EQ(listed.exitCode, 0) << listed.errors;
  EXPECT_EQ(listed.errors.find("> TYPE"), std::string::npos) << listed.errors;
  auto listedBinary = kivoftp({"--binary", "--trace", "ls", url()});
  ASSERT_EQ(listedBinary.exitCode, 0) << listedBinary.errors;
  EXPECT_NE(listedBinary.errors.find("> TYPE I"), std::string::npos) << listedBinary.errors;
  auto fetched = kivoftp({"--ascii", "--trace", "get", url("t.txt"), "-o", "-"});
  ASSERT_EQ(fetched.exitCode, 0) << fetched.errors;
  EXPECT_EQ(fetched.output, "a\nb\n") << "the network's CR LF written as local line ends";
  auto binary = kivoftp({"--trace", "get", url("t.txt"), "-o", "-"});
  ASSERT_EQ(binary.exitCode, 0) << binary.errors;
  EXPECT_NE(binary.errors.find("> TYPE I"), std::string::npos) << binary.errors;
  EXPECT_EQ(binary.output, "a\nb\n");
}

TEST_P(KivoftpTransfers, ProgressOptionDrawsBytesShareAndRate) {
  ASSERT_TRUE(writeTextFile(remote("p.bin"), binaryContent(400000, 7)));
  auto result = kivoftp({"--progress", "get", url("p.bin")});
  ASSERT_EQ(result.exitCode, 0) << result.errors;
  const std::string& bar = result.errors;
  ASSERT_FALSE(bar.empty());
  EXPECT_EQ(bar.front(), '\r');
  EXPECT_EQ(bar.back(), '\n');
  std::string last = bar.substr(bar.rfind('\r') + 1);
  EXPECT_EQ(last.rfind("390.6 KiB / 390.6 KiB  100%  ", 0), 0u) << last;
  EXPECT_NE(last.find("/s"), std::string::npos) << last;
}

TEST_P(KivoftpTransfers, RefusedGetPrintsTheServersReplyAndLeavesNoFile) {
  auto result = kivoftp({"get", url("missing.txt")});
  EXPECT_EQ(result.exitCode, 6);
  EXPECT_EQ(result.errors.rfind("kivoftp: missing.txt: 550 ", 0), 0u) << result.errors;
  EXPECT_EQ(result.output, "");
  EXPECT_FALSE(fs::exists(local("missing.txt")));
}

TEST_P(KivoftpTransfers, RemoteNameThatWouldLeaveTheCurrentDirectoryIsRefused) {
  fs::create_directories(remote("sub"));
  ASSERT_TRUE(writeTextFile(remote("top.txt"), "t"));
  for (const std::string path : {"sub/..", "sub/%2E%2E", ".."}) {
    auto result = kivoftp({"get", url(path)});
    EXPECT_EQ(result.exitCode, 1) << path;
    EXPECT_EQ(result.errors.rfind("kivoftp: ", 0), 0u) << result.errors;
    EXPECT_EQ(result.output, "") << path;
  }
  // A URL ending in "/" names a directory, which get lists; it writes no file either.
  auto listed = kivoftp({"get", url("sub/")});
  EXPECT_EQ(listed.exitCode, 0) << listed.errors;
  EXPECT_EQ(listed.output, "");
  EXPECT_TRUE(fs::is_empty(work()));
  EXPECT_EQ(readTextFile(passwordFile()), server_.endpoint().password + "\n");
}

TEST_P(KivoftpTransfers, PutOfAMissingFileSendsNoNameAsData) {
  auto result = kivoftp({"put", "absent.txt", url()});
  EXPECT_EQ(result.exitCode, 7);
  EXPECT_EQ(result.errors, "kivoftp: cannot read absent.txt: No such file or directory\n");
  EXPECT_FALSE(fs::exists(remote("absent.txt")));
}

// A directory goes up as one archive under its name with ".zip"; get --zip extracts it into
// -o DIR, or the current directory.
TEST_P(KivoftpTransfers, PutZipUploadsATreeAndGetZipExtractsIt) {
  const Tree tree = {{"docs/", ""},
                     {"docs/a.txt", "alpha\n"},
                     {"docs/b.bin", binaryContent(120000, 8)},
                     {"top.txt", "top"}};
  writeTree(local("tree"), tree);
  auto stored = kivoftp({"put", "--zip", "tree/", url()});
  ASSERT_EQ(stored.exitCode, 0) << stored.errors;
  EXPECT_EQ(stored.output, "uploaded tree as the zip archive tree.zip\n");
  Tree packed;
  for (const auto& [name, content] : tree)
    packed["tree/" + name] = content;
  packed["tree/"] = "";
  EXPECT_EQ(archiveContents(remote("tree.zip")), packed);

  auto extracted = kivoftp({"get", "--zip", url("tree.zip"), "-o", "out"});
  ASSERT_EQ(extracted.exitCode, 0) << extracted.errors;
  EXPECT_EQ(extracted.output, "downloaded tree.zip and extracted it into out\n");
  EXPECT_EQ(readTree(local("out")), packed);

  fs::remove_all(local("tree"));
  auto here = kivoftp({"--quiet", "get", "--zip", url("tree.zip")});
  ASSERT_EQ(here.exitCode, 0) << here.errors;
  EXPECT_EQ(readTree(local("tree")), tree);
}

TEST_P(KivoftpTransfers, GetZipNeedsAZipName) {
  ASSERT_TRUE(writeTextFile(remote("notes.txt"), "n"));
  auto result = kivoftp({"get", "--zip", url("notes.txt")});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(result.errors.find("needs a URL naming a .zip file"), std::string::npos)
      << result.errors;
  EXPECT_TRUE(fs::is_empty(work()));
}

INSTANTIATE_TEST_SUITE_P(Engines, KivoftpTransfers,
                         testing::Values(Engine::Blocking, Engine::EventDriven), engineCaseName);

} // namespace
} // namespace kivo::test
