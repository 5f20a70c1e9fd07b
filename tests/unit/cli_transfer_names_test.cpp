// Which remote and local names kivoftp's get and put use.
#include "TransferNames.h"

#include "support/CaseNames.h"

#include <gtest/gtest.h>

namespace kivoftp {
namespace {

FtpUrl url(const char* text) {
  auto parsed = parseFtpUrl(text);
  EXPECT_TRUE(parsed) << parsed.error();
  return *parsed;
}

struct SplitCase {
  std::string path;
  std::string directory;
  std::string name;
};

class RemotePathSplit : public testing::TestWithParam<SplitCase> {};

// A file directly below the root must give "/" as its directory, because an empty directory is
// what a path without any slash gives. A trailing slash leaves the name empty, and a backslash is
// part of the name.
TEST_P(RemotePathSplit, AtTheLastSlash) {
  RemotePath split = splitRemotePath(GetParam().path);
  EXPECT_EQ(split.directory, GetParam().directory);
  EXPECT_EQ(split.name, GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, RemotePathSplit,
    testing::Values(SplitCase{"file.txt", "", "file.txt"},
                    SplitCase{"pub/docs/a.txt", "pub/docs", "a.txt"},
                    SplitCase{"/a.txt", "/", "a.txt"}, SplitCase{"/etc/passwd", "/etc", "passwd"},
                    SplitCase{"dir/", "dir", ""}, SplitCase{"a\\b", "", "a\\b"}),
    [](const auto& info) { return kivo::test::pathCaseName(info.param.path); });

class LocalNameRefused : public testing::TestWithParam<std::string> {};

TEST_P(LocalNameRefused, WhenItWouldLeaveTheCurrentDirectory) {
  auto name = localNameFor(GetParam());
  // The name is dereferenced only if the expectation fails, which is when there is one.
  EXPECT_FALSE(name) << *name;
  // The message has to point to -o, the way to choose a local name instead.
  EXPECT_NE(name.error().find("-o"), std::string::npos) << name.error();
}

INSTANTIATE_TEST_SUITE_P(Names, LocalNameRefused,
                         testing::Values("", ".", "..", "/etc/passwd", "../x", "a/b"),
                         [](const auto& info) { return kivo::test::pathCaseName(info.param); });

// Dots are refused only when the whole name is "." or ".."; names that merely contain them pass,
// including three dots.
TEST(LocalName, KeepsAnOrdinaryNameAsItIs) {
  for (const std::string name : {"report.pdf", "..hidden", "a..b", "...", "caf\xC3\xA9 menu.txt"})
    EXPECT_EQ(*localNameFor(name), name);
}

// The remote directory doesn't carry over to the local path, so the file lands in the current
// directory under its decoded name.
TEST(DownloadPlan, SavesUnderTheRemoteNameInTheCurrentDirectory) {
  auto plan = planDownload(url("ftp://h/pub/docs/a%20b.txt"), std::nullopt);
  ASSERT_TRUE(plan) << plan.error();
  EXPECT_EQ(plan->directory, "pub/docs");
  EXPECT_EQ(plan->remoteName, "a b.txt");
  EXPECT_EQ(plan->localPath, "a b.txt");
}

// An output chosen by the user is taken as given, even when it climbs out of the current
// directory. The restriction applies to names derived from the URL.
TEST(DownloadPlan, WritesWhereOutputSays) {
  for (const std::string output : {"-", "/tmp/x.bin", "../up/x"}) {
    auto plan = planDownload(url("ftp://h/%2Fsrv/x.bin"), output);
    ASSERT_TRUE(plan) << plan.error();
    EXPECT_EQ(plan->directory, "/srv");
    EXPECT_EQ(plan->remoteName, "x.bin");
    EXPECT_EQ(plan->localPath, output);
  }
}

TEST(DownloadPlan, RefusesAUrlWithoutAFileName) {
  for (const char* text : {"ftp://h/", "ftp://h/pub/", "ftp://h"})
    EXPECT_FALSE(planDownload(url(text), std::nullopt)) << text;
  // An empty output is refused even though the URL names a file; it isn't treated like an absent
  // one.
  EXPECT_FALSE(planDownload(url("ftp://h/a"), std::string()));
}

TEST(DownloadPlan, RefusesARemoteNameThatEscapesButAcceptsItWithOutput) {
  // The check must see the decoded path: %2E%2E becomes "..", and a%2F.. splits into the directory
  // a and the name "..".
  for (const char* text : {"ftp://h/..", "ftp://h/pub/%2E%2E", "ftp://h/a%2F.."}) {
    auto plan = planDownload(url(text), std::nullopt);
    EXPECT_FALSE(plan) << text << " -> " << plan->localPath;
    auto named = planDownload(url(text), std::string("parent.listing"));
    ASSERT_TRUE(named) << named.error();
    // With an explicit output the remote name may stay "..", since it no longer decides where the
    // file is written.
    EXPECT_EQ(named->remoteName, "..");
  }
}

struct UploadCase {
  std::string localPath;
  const char* url;
  std::string directory;
  std::string remoteName;
};

class UploadPlanned : public testing::TestWithParam<UploadCase> {};

// The local path is kept in full for reading the file, while at most its last component becomes
// the remote name.
TEST_P(UploadPlanned, NamesTheRemoteFile) {
  auto plan = planUpload(GetParam().localPath, url(GetParam().url));
  ASSERT_TRUE(plan) << plan.error();
  EXPECT_EQ(plan->directory, GetParam().directory);
  EXPECT_EQ(plan->remoteName, GetParam().remoteName);
  EXPECT_EQ(plan->localPath, GetParam().localPath);
}

INSTANTIATE_TEST_SUITE_P(
    Uploads, UploadPlanned,
    testing::Values(UploadCase{"notes.txt", "ftp://h/", "", "notes.txt"},
                    UploadCase{"/home/u/notes.txt", "ftp://h/in/", "in", "notes.txt"},
                    UploadCase{"../x/notes.txt", "ftp://h", "", "notes.txt"},
                    UploadCase{"notes.txt", "ftp://h/in/renamed.txt", "in", "renamed.txt"},
                    UploadCase{"notes.txt", "ftp://h/%2Fsrv/", "/srv", "notes.txt"}),
    [](const auto& info) {
      // Several cases upload the same notes.txt, so the URL is needed to tell their names apart.
      return kivo::test::pathCaseName(info.param.localPath + " to " + info.param.url);
    });

// The URL supplies no name here, and neither does a local path that ends in a slash or is just
// dots, so nothing is left to call the remote file.
TEST(UploadPlan, RefusesALocalPathWithoutAFileNameForADirectoryUrl) {
  for (const std::string local : {"dir/", ".", ".."})
    EXPECT_FALSE(planUpload(local, url("ftp://h/in/"))) << local;
}

} // namespace
} // namespace kivoftp
