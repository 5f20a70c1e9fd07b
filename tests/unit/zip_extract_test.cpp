// Extraction: hostile archives are refused with nothing written anywhere, sizes are bounded
// before and while writing, existing links are never written through, and the options of
// Extract choose folders, existing files and the directory's creation.
#include "transport/zip/Extraction.h"
#include "transport/zip/ZipComponent.h"

#include "support/ChildProcess.h"
#include "support/ZipTrees.h"

#include <kivoftp/Constants.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace kivo::transport {
namespace {

namespace fs = std::filesystem;
using test::RawEntry;
using test::Tree;

class ZipExtractTest : public testing::Test {
protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    zip_ = ZipComponent::create();
    ASSERT_NE(zip_, nullptr);
    fs::create_directories(path("target"));
    test::writeFile(path("outside/keep.txt"), "keep");
  }

  std::string path(const std::string& name) const { return dir_ / name; }
  std::string archive() const { return path("in.zip"); }

  void write(const std::vector<RawEntry>& entries) const {
    ASSERT_TRUE(test::writeRawArchive(archive(), entries));
  }
  ZipResult extract(int32_t usePaths = -1, int32_t keepExisting = 0,
                    int32_t createDirectory = -1) const {
    return zip_->Extract(archive(), path("target"), usePaths, keepExisting, createDirectory);
  }
  /// The scratch directory without the archive itself.
  Tree everything() const {
    Tree tree = test::readTree(dir_.path());
    tree.erase("in.zip");
    return tree;
  }

  test::TemporaryDirectory dir_;
  std::shared_ptr<ZipComponent> zip_;
};

TEST_F(ZipExtractTest, EntriesLandInTheirFoldersWithModeAndTime) {
  RawEntry tool{"bin/tool", "#!/bin/sh\n", S_IFREG | 04755};
  write({{"readme", "r"}, {"docs/", "", S_IFDIR | 0755}, tool, {"docs/a/b.txt", "b"}});
  const ZipResult result = extract();
  ASSERT_TRUE(result.ok()) << result.text;
  EXPECT_EQ(test::readTree(path("target")), (Tree{{"bin/", ""},
                                                  {"bin/tool", "#!/bin/sh\n"},
                                                  {"docs/", ""},
                                                  {"docs/a/", ""},
                                                  {"docs/a/b.txt", "b"},
                                                  {"readme", "r"}}));
  struct stat status;
  ASSERT_EQ(::stat(path("target/bin/tool").c_str(), &status), 0);
  EXPECT_NE(status.st_mode & S_IXUSR, 0u);
  EXPECT_EQ(status.st_mode & (S_ISUID | S_ISGID | S_ISVTX), 0u) << "special bits are dropped";
  zip_t* opened = zip_open(archive().c_str(), ZIP_RDONLY, nullptr);
  zip_stat_t entry;
  ASSERT_EQ(zip_stat(opened, "readme", 0, &entry), 0);
  zip_discard(opened);
  ASSERT_EQ(::stat(path("target/readme").c_str(), &status), 0);
  EXPECT_EQ(status.st_mtime, entry.mtime);
}

TEST_F(ZipExtractTest, FoldersOfArchivesFromOtherSystemsAreRecognised) {
  RawEntry folder{"dosdir", "", 0, ZIP_OPSYS_DOS, 0x10};
  RawEntry file{"dosdir\\file.txt", "f", 0, ZIP_OPSYS_DOS, 0x20};
  write({folder, file});
  ASSERT_TRUE(extract().ok());
  EXPECT_EQ(test::readTree(path("target")), (Tree{{"dosdir/", ""}, {"dosdir/file.txt", "f"}}));
}

struct HostileCase {
  const char* label;
  RawEntry entry;
  const char* reason;
};

class ZipExtractHostile : public ZipExtractTest, public testing::WithParamInterface<HostileCase> {};

TEST_P(ZipExtractHostile, IsRefusedWithNothingWritten) {
  const Tree before = everything();
  write({{"first.txt", "harmless"}, GetParam().entry, {"last.txt", "harmless"}});
  const ZipResult result = extract();
  EXPECT_EQ(result.status, makeError(zipError));
  EXPECT_NE(result.text.find(GetParam().reason), std::string::npos) << result.text;
  EXPECT_EQ(everything(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Entries, ZipExtractHostile,
    testing::Values(
        HostileCase{"parent", {"../outside/x", "evil"}, "outside the extraction directory"},
        HostileCase{"parentInside", {"a/../../outside/x", "evil"}, "outside"},
        HostileCase{"parentWithBackslashes", {"a\\..\\..\\x", "evil"}, "outside"},
        HostileCase{"absolute", {"/tmp/kivoftp-evil", "evil"}, "outside"},
        HostileCase{"symbolicLinkOut", {"link", "../outside", S_IFLNK | 0777}, "symbolic link"},
        HostileCase{"symbolicLinkIn", {"link", "first.txt", S_IFLNK | 0777}, "symbolic link"},
        HostileCase{"fifo", {"pipe", "", S_IFIFO | 0644}, "special file"},
        HostileCase{"device", {"dev", "", S_IFCHR | 0644}, "special file"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(ZipExtractTest, AnEncryptedEntryIsRefused) {
  ASSERT_TRUE(test::isExecutable("/usr/bin/zip")) << "scripts/setup.sh installs zip";
  test::writeFile(path("plain.txt"), "secret content");
  const test::ProgramResult zipped = test::runProgram(
      {"/usr/bin/zip", "-q", "-j", "-P", "password", archive(), path("plain.txt")});
  ASSERT_EQ(zipped.exitCode, 0) << zipped.errors;
  const Tree before = everything();
  const ZipResult result = extract();
  EXPECT_EQ(result.status, makeError(zipError));
  EXPECT_NE(result.text.find("encrypted"), std::string::npos) << result.text;
  EXPECT_EQ(everything(), before);
}

TEST_F(ZipExtractTest, DeclaredSizesOverTheBoundAreRefusedBeforeWriting) {
  write({{"a", std::string(600, 'a')}, {"b", std::string(600, 'b')}});
  ASSERT_EQ(zip_->put_MaxExtractSize(1199), kOk);
  const Tree before = everything();
  const ZipResult refused = extract();
  EXPECT_EQ(refused.status, makeError(zipError));
  EXPECT_NE(refused.text.find("declares 1200 bytes"), std::string::npos) << refused.text;
  EXPECT_NE(refused.text.find("limit of 1199 bytes"), std::string::npos) << refused.text;
  EXPECT_EQ(everything(), before);
  ASSERT_EQ(zip_->put_MaxExtractSize(1200), kOk);
  EXPECT_TRUE(extract().ok());
  EXPECT_EQ(test::readTree(path("target")).size(), 2u);
}

TEST_F(ZipExtractTest, TheBoundIsSettableButNotNegative) {
  int64_t bound = -1;
  zip_->get_MaxExtractSize(&bound);
  EXPECT_EQ(bound, 0) << "0 stands for the default rule";
  EXPECT_EQ(zip_->put_MaxExtractSize(-5), makeError(mrInvalidParam1));
  zip_->get_MaxExtractSize(&bound);
  EXPECT_EQ(bound, 0);
}

TEST(ZipExtractLimit, IsFourGiBOrTwoHundredTimesTheArchive) {
  constexpr uint64_t kFourGiB = uint64_t{4} << 30;
  EXPECT_EQ(defaultExtractLimit(0), kFourGiB);
  EXPECT_EQ(defaultExtractLimit(kFourGiB / 200), kFourGiB);
  EXPECT_EQ(defaultExtractLimit(kFourGiB / 200 + 1), (kFourGiB / 200 + 1) * 200);
  EXPECT_EQ(defaultExtractLimit(uint64_t{100} << 20), uint64_t{20000} << 20);
  EXPECT_EQ(defaultExtractLimit(UINT64_MAX / 3), UINT64_MAX);
}

/// Rewrites the uncompressed size of every entry, in the local and the central headers.
void declareSize(const std::string& path, uint32_t size) {
  std::string bytes = test::readFile(path);
  const auto patch = [&](const char* signature, size_t offset) {
    for (size_t at = bytes.find(signature, 0, 4); at != std::string::npos;
         at = bytes.find(signature, at + 4, 4))
      std::memcpy(&bytes[at + offset], &size, sizeof size);
  };
  patch("PK\x03\x04", 22);
  patch("PK\x01\x02", 24);
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

TEST_F(ZipExtractTest, AnEntryYieldingMoreThanItDeclaresEndsTheExtraction) {
  write({{"bomb", std::string(1 << 20, 'z')}});
  declareSize(archive(), 100);
  const ZipResult result = extract();
  EXPECT_EQ(result.status, makeError(zipError));
  EXPECT_NE(result.text.find("more data than it declares"), std::string::npos) << result.text;
  EXPECT_EQ(test::readTree(path("target")), Tree{}) << "no partial or temporary file is left";
}

TEST_F(ZipExtractTest, ACorruptedEntryIsNotLeftHalfWritten) {
  const std::string content(5000, 'c');
  RawEntry stored{"stored.txt", content};
  stored.method = ZIP_CM_STORE;
  write({stored});
  std::string bytes = test::readFile(archive());
  const size_t at = bytes.find(content);
  ASSERT_NE(at, std::string::npos);
  bytes[at + 100] = 'X';
  std::ofstream(archive(), std::ios::binary | std::ios::trunc) << bytes;
  const ZipResult result = extract();
  EXPECT_EQ(result.status, makeError(zipError));
  EXPECT_NE(result.text.find("stored.txt"), std::string::npos) << result.text;
  EXPECT_EQ(test::readTree(path("target")), Tree{});
}

TEST_F(ZipExtractTest, AnExistingLinkOnTheWayIsNotFollowed) {
  fs::create_symlink(path("outside"), path("target/link"));
  write({{"link/x", "evil"}});
  const ZipResult result = extract();
  EXPECT_EQ(result.status, makeError(zipError));
  EXPECT_NE(result.text.find("symbolic link"), std::string::npos) << result.text;
  EXPECT_EQ(test::readTree(path("outside")), (Tree{{"keep.txt", "keep"}}));
}

TEST_F(ZipExtractTest, AnExistingLinkInPlaceOfAFileIsReplacedNotWrittenThrough) {
  fs::create_symlink(path("outside/keep.txt"), path("target/f"));
  write({{"f", "new"}});
  ASSERT_TRUE(extract().ok());
  EXPECT_EQ(test::readTree(path("target")), (Tree{{"f", "new"}}));
  EXPECT_EQ(test::readFile(path("outside/keep.txt")), "keep");
}

TEST_F(ZipExtractTest, ExistingFilesAreReplacedOrKept) {
  test::writeFile(path("target/a.txt"), "old");
  write({{"a.txt", "new"}, {"b.txt", "b"}});
  ASSERT_TRUE(extract(-1, -1, -1).ok());
  EXPECT_EQ(test::readTree(path("target")), (Tree{{"a.txt", "old"}, {"b.txt", "b"}}));
  ASSERT_TRUE(extract(-1, 0, -1).ok());
  EXPECT_EQ(test::readTree(path("target")), (Tree{{"a.txt", "new"}, {"b.txt", "b"}}));
}

TEST_F(ZipExtractTest, AFolderInPlaceOfAFileFails) {
  fs::create_directories(path("target/a.txt"));
  write({{"a.txt", "new"}});
  EXPECT_EQ(extract().status, makeError(zipError));
  EXPECT_EQ(test::readTree(path("target")), (Tree{{"a.txt/", ""}}));
}

TEST_F(ZipExtractTest, WithoutPathsEveryFileLandsInTheDirectory) {
  write({{"d/", "", S_IFDIR | 0755}, {"d/e/f.txt", "f"}, {"g.txt", "g"}});
  ASSERT_TRUE(extract(0).ok());
  EXPECT_EQ(test::readTree(path("target")), (Tree{{"f.txt", "f"}, {"g.txt", "g"}}));
}

TEST_F(ZipExtractTest, AMissingDirectoryIsCreatedOnlyWhenAsked) {
  write({{"x", "x"}});
  EXPECT_EQ(zip_->Extract(archive(), path("new/deep"), -1, 0, 0).status, makeError(zipError));
  EXPECT_FALSE(fs::exists(path("new")));
  ASSERT_TRUE(zip_->Extract(archive(), path("new/deep"), -1, 0, -1).ok());
  EXPECT_EQ(test::readTree(path("new/deep")), (Tree{{"x", "x"}}));
}

TEST_F(ZipExtractTest, SomethingElseThanAnArchiveFailsWithItsReason) {
  test::writeFile(archive(), "PK\x03\x04 but nothing else of an archive");
  const ZipResult notZip = extract();
  EXPECT_EQ(notZip.status, makeError(zipError));
  EXPECT_NE(notZip.text.find("in.zip"), std::string::npos) << notZip.text;
  const ZipResult missing = zip_->Extract(path("missing.zip"), path("target"), -1, 0, -1);
  EXPECT_EQ(missing.status, makeError(zipError));
  EXPECT_NE(missing.text.find("missing.zip"), std::string::npos) << missing.text;
}

TEST_F(ZipExtractTest, NamesInErrorTextsCarryNoLineBreaks) {
  write({{"../evil\r\nname", "x"}});
  const ZipResult result = extract();
  EXPECT_EQ(result.status, makeError(zipError));
  EXPECT_EQ(result.text.find_first_of("\r\n"), std::string::npos) << result.text;
  EXPECT_NE(result.text.find("evil??name"), std::string::npos) << result.text;
}

TEST(ZipComponentCreation, CanBeMadeUnavailable) {
  setZipComponentAvailable(false);
  EXPECT_EQ(ZipComponent::create(), nullptr);
  setZipComponentAvailable(true);
  const std::shared_ptr<ZipComponent> zip = ZipComponent::create();
  ASSERT_NE(zip, nullptr);
  std::shared_ptr<ZipArchive> first;
  std::shared_ptr<ZipArchive> second;
  zip->get_Archive(&first);
  zip->get_Archive(&second);
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(first, second);
}

} // namespace
} // namespace kivo::transport
