// The archive object: files, trees and in-memory data added and saved, read back by the zip
// component and by the system's unzip, and archives made by zip extracted by the component.
#include "transport/zip/ZipComponent.h"

#include "support/ChildProcess.h"
#include "support/ZipTrees.h"

#include <kivoftp/Constants.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace kivo::transport {
namespace {

namespace fs = std::filesystem;
using test::Tree;

const Tree kSample = {
    {"a.txt", "alpha\n"},
    {"empty/", ""},
    {"sub/", ""},
    {"sub/b.bin", std::string("\x00\x01\xFF\xFE", 4) + std::string(70000, 'b')},
    {"sub/deeper/", ""},
    {"sub/deeper/c.txt", "gamma"},
};

class ZipArchiveTest : public testing::Test {
protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    zip_ = ZipComponent::create();
    ASSERT_NE(zip_, nullptr);
    zip_->get_Archive(&archive_);
  }

  std::string path(const std::string& name) const { return dir_ / name; }

  /// Saves the archive as out.zip (replacing it) and gives its entry names.
  std::vector<std::string> saveAndList() {
    const ZipResult saved = archive_->Save(Variant(path("out.zip")), 0);
    EXPECT_TRUE(saved.ok()) << saved.text;
    return test::entryNames(path("out.zip"));
  }

  /// Extracts out.zip into a fresh folder and reads it back.
  Tree extracted(const std::string& folder = "extracted") {
    fs::remove_all(path(folder));
    const ZipResult result = zip_->Extract(path("out.zip"), path(folder), -1, 0, -1);
    EXPECT_TRUE(result.ok()) << result.text;
    return test::readTree(path(folder));
  }

  test::TemporaryDirectory dir_;
  std::shared_ptr<ZipComponent> zip_;
  std::shared_ptr<ZipArchive> archive_;
};

TEST_F(ZipArchiveTest, AFileIsStoredUnderItsBaseName) {
  test::writeFile(path("in/report.txt"), "quarterly figures");
  ASSERT_TRUE(archive_->Add(Variant(path("in/report.txt")), -1, -1, 0, 0).ok());
  EXPECT_EQ(saveAndList(), std::vector<std::string>{"report.txt"});
  EXPECT_EQ(extracted(), (Tree{{"report.txt", "quarterly figures"}}));
}

TEST_F(ZipArchiveTest, ATreeRoundTripsUnderTheFolderName) {
  test::writeTree(path("tree"), kSample);
  ASSERT_TRUE(archive_->Add(Variant(path("tree") + "/"), -1, -1, 0, 0).ok());
  EXPECT_EQ(saveAndList(), (std::vector<std::string>{"tree/", "tree/a.txt", "tree/empty/",
                                                     "tree/sub/", "tree/sub/b.bin",
                                                     "tree/sub/deeper/", "tree/sub/deeper/c.txt"}));
  Tree expected;
  expected["tree/"] = "";
  for (const auto& [name, content] : kSample)
    expected["tree/" + name] = content;
  EXPECT_EQ(extracted(), expected);
}

struct TreeCase {
  const char* label;
  int32_t recurse;
  int32_t storeFolderName;
  std::vector<std::string> entries;
};

class ZipArchiveTreeOptions : public ZipArchiveTest,
                              public testing::WithParamInterface<TreeCase> {};

TEST_P(ZipArchiveTreeOptions, ChooseTheEntries) {
  test::writeTree(path("tree"), {{"a.txt", "a"}, {"sub/b.txt", "b"}});
  ASSERT_TRUE(
      archive_->Add(Variant(path("tree")), GetParam().recurse, GetParam().storeFolderName, 0, 0)
          .ok());
  EXPECT_EQ(saveAndList(), GetParam().entries);
}

INSTANTIATE_TEST_SUITE_P(
    Options, ZipArchiveTreeOptions,
    testing::Values(TreeCase{"recurseWithFolder",
                             -1,
                             -1,
                             {"tree/", "tree/a.txt", "tree/sub/", "tree/sub/b.txt"}},
                    TreeCase{"recurseWithoutFolder", 1, 0, {"a.txt", "sub/", "sub/b.txt"}},
                    TreeCase{"flatWithFolder", 0, -1, {"tree/", "tree/a.txt"}},
                    TreeCase{"flatWithoutFolder", 0, 0, {"a.txt"}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(ZipArchiveTest, TheCurrentFolderIsStoredUnderItsRealName) {
  test::writeTree(path("named"), {{"x.txt", "x"}});
  const fs::path before = fs::current_path();
  fs::current_path(path("named"));
  const ZipResult added = archive_->Add(Variant("."), -1, -1, 0, 0);
  fs::current_path(before);
  ASSERT_TRUE(added.ok()) << added.text;
  EXPECT_EQ(saveAndList(), (std::vector<std::string>{"named/", "named/x.txt"}));
}

TEST_F(ZipArchiveTest, LinksToFilesAreStoredAsFilesAndLinksToFoldersAreNotDescended) {
  test::writeTree(path("tree"), {{"a.txt", "a"}, {"sub/b.txt", "b"}});
  test::writeFile(path("outside.txt"), "outside");
  fs::create_symlink("a.txt", path("tree/link-to-a"));
  fs::create_symlink(path("outside.txt"), path("tree/link-out"));
  fs::create_symlink("sub", path("tree/link-to-sub"));
  fs::create_symlink(".", path("tree/sub/loop"));
  fs::create_symlink("missing", path("tree/dangling"));
  ASSERT_TRUE(archive_->Add(Variant(path("tree")), -1, 0, 0, 0).ok());
  EXPECT_EQ(saveAndList(),
            (std::vector<std::string>{"a.txt", "link-out", "link-to-a", "sub/", "sub/b.txt"}));
  EXPECT_EQ(extracted()["link-out"], "outside");
}

TEST_F(ZipArchiveTest, SkipLinksLeavesEveryLinkOut) {
  test::writeTree(path("tree"), {{"a.txt", "a"}});
  fs::create_symlink("a.txt", path("tree/link-to-a"));
  ASSERT_TRUE(archive_->Add(Variant(path("tree")), -1, 0, 0, -1).ok());
  EXPECT_EQ(saveAndList(), std::vector<std::string>{"a.txt"});
}

TEST_F(ZipArchiveTest, InMemoryDataIsOneEntryNamedDataName) {
  const ByteArray bytes = {0, 1, 2, 0xFF, 'z'};
  ASSERT_TRUE(archive_->Add(Variant(bytes), -1, -1, 0, 0).ok());
  std::string name;
  archive_->get_DataName(&name);
  EXPECT_EQ(name, "data");
  ASSERT_EQ(archive_->put_DataName("notes/today.bin"), kOk);
  ASSERT_TRUE(archive_->Add(Variant(ByteArray{'x'}), -1, -1, 0, 0).ok());
  EXPECT_EQ(saveAndList(), (std::vector<std::string>{"data", "notes/today.bin"}));
  const Tree tree = extracted();
  EXPECT_EQ(tree.at("data"), std::string("\x00\x01\x02\xFFz", 5));
  EXPECT_EQ(tree.at("notes/today.bin"), "x");
}

TEST_F(ZipArchiveTest, DataNameRefusesNamesThatCannotBeExtracted) {
  for (const char* name : {"", "/abs", "../up", "a/../../b", "folder/"}) {
    EXPECT_EQ(archive_->put_DataName(name), makeError(mrInvalidParam1)) << name;
    std::string kept;
    archive_->get_DataName(&kept);
    EXPECT_EQ(kept, "data");
  }
}

TEST_F(ZipArchiveTest, SourcesByReferenceAreFollowed) {
  test::writeFile(path("byref.txt"), "r");
  std::string name = path("byref.txt");
  ByteArray bytes = {'q'};
  archive_->put_DataName("bytes");
  ASSERT_TRUE(archive_->Add(Variant::ref(name), -1, -1, 0, 0).ok());
  Variant inner = Variant::ref(bytes);
  ASSERT_TRUE(archive_->Add(Variant::ref(inner), -1, -1, 0, 0).ok());
  EXPECT_EQ(saveAndList(), (std::vector<std::string>{"byref.txt", "bytes"}));
}

TEST_F(ZipArchiveTest, ArgumentsOutsideTheirRangeFail) {
  test::writeFile(path("f.txt"), "f");
  EXPECT_EQ(archive_->Add(Variant(int32_t{5}), -1, -1, 0, 0).status, makeError(mrInvalidParam1));
  EXPECT_EQ(archive_->Add(Variant::null(), -1, -1, 0, 0).status, makeError(mrInvalidParam1));
  EXPECT_EQ(archive_->Add(Variant(path("f.txt")), -1, -1, 10, 0).status,
            makeError(mrInvalidParam4));
  EXPECT_EQ(archive_->Add(Variant(path("f.txt")), -1, -1, -1, 0).status,
            makeError(mrInvalidParam4));
  EXPECT_EQ(archive_->Save(Variant(int32_t{1}), 0).status, makeError(mrInvalidParam1));
}

TEST_F(ZipArchiveTest, EveryLevelGivesTheSameContent) {
  const std::string text(200000, 'L');
  test::writeFile(path("level.txt"), text);
  for (int32_t level : {0, 1, 9}) {
    archive_->Clear();
    ASSERT_TRUE(archive_->Add(Variant(path("level.txt")), -1, -1, level, 0).ok());
    EXPECT_EQ(saveAndList(), std::vector<std::string>{"level.txt"});
    EXPECT_EQ(extracted().at("level.txt"), text) << level;
    EXPECT_LT(fs::file_size(path("out.zip")), text.size() / 50) << level;
  }
}

TEST_F(ZipArchiveTest, AMissingSourceFailsAndAddsNothing) {
  test::writeFile(path("kept.txt"), "k");
  ASSERT_TRUE(archive_->Add(Variant(path("kept.txt")), -1, -1, 0, 0).ok());
  const ZipResult missing = archive_->Add(Variant(path("missing.txt")), -1, -1, 0, 0);
  EXPECT_EQ(missing.status, makeError(zipError));
  EXPECT_NE(missing.text.find("missing.txt"), std::string::npos) << missing.text;
  EXPECT_EQ(saveAndList(), std::vector<std::string>{"kept.txt"});
}

TEST_F(ZipArchiveTest, ASecondEntryOfTheSameNameFailsAndKeepsTheFirst) {
  test::writeFile(path("one/same.txt"), "first");
  test::writeFile(path("two/same.txt"), "second");
  ASSERT_TRUE(archive_->Add(Variant(path("one/same.txt")), -1, -1, 0, 0).ok());
  const ZipResult again = archive_->Add(Variant(path("two/same.txt")), -1, -1, 0, 0);
  EXPECT_EQ(again.status, makeError(zipError));
  EXPECT_NE(again.text.find("same.txt"), std::string::npos);
  saveAndList();
  EXPECT_EQ(extracted(), (Tree{{"same.txt", "first"}}));
}

TEST_F(ZipArchiveTest, SavingNothingFailsAndClearForgetsTheEntries) {
  EXPECT_EQ(archive_->Save(Variant(path("none.zip")), 0).status, makeError(zipError));
  test::writeFile(path("f.txt"), "f");
  ASSERT_TRUE(archive_->Add(Variant(path("f.txt")), -1, -1, 0, 0).ok());
  archive_->Clear();
  EXPECT_EQ(archive_->Save(Variant(path("none.zip")), 0).status, makeError(zipError));
  EXPECT_FALSE(fs::exists(path("none.zip")));
  ASSERT_TRUE(archive_->Add(Variant(path("f.txt")), -1, -1, 0, 0).ok()) << "the name is free again";
}

TEST_F(ZipArchiveTest, UpdateAddsToTheExistingArchiveAndReplaceStartsAnew) {
  test::writeFile(path("x.txt"), "x1");
  test::writeFile(path("new/x.txt"), "x2");
  test::writeFile(path("y.txt"), "y");
  ASSERT_TRUE(archive_->Add(Variant(path("x.txt")), -1, -1, 0, 0).ok());
  saveAndList();
  archive_->Clear();
  ASSERT_TRUE(archive_->Add(Variant(path("y.txt")), -1, -1, 0, 0).ok());
  ASSERT_TRUE(archive_->Add(Variant(path("new/x.txt")), -1, -1, 0, 0).ok());
  ASSERT_TRUE(archive_->Save(Variant(path("out.zip")), -1).ok());
  EXPECT_EQ(extracted(), (Tree{{"x.txt", "x2"}, {"y.txt", "y"}}));
  archive_->Clear();
  ASSERT_TRUE(archive_->Add(Variant(path("y.txt")), -1, -1, 0, 0).ok());
  EXPECT_EQ(saveAndList(), std::vector<std::string>{"y.txt"});
}

TEST_F(ZipArchiveTest, AFailedSaveLeavesTheExistingArchiveAsItWas) {
  test::writeFile(path("old.txt"), "old");
  ASSERT_TRUE(archive_->Add(Variant(path("old.txt")), -1, -1, 0, 0).ok());
  saveAndList();
  const std::string before = test::readFile(path("out.zip"));
  archive_->Clear();
  test::writeFile(path("vanishing.txt"), "v");
  ASSERT_TRUE(archive_->Add(Variant(path("vanishing.txt")), -1, -1, 0, 0).ok());
  fs::remove(path("vanishing.txt"));
  const ZipResult saved = archive_->Save(Variant(path("out.zip")), 0);
  EXPECT_EQ(saved.status, makeError(zipError));
  EXPECT_EQ(test::readFile(path("out.zip")), before);
  EXPECT_EQ(test::readTree(dir_.path()).count("out.zip"), 1u);
  for (const auto& [name, content] : test::readTree(dir_.path()))
    EXPECT_EQ(name.find("out.zip."), std::string::npos) << "left behind: " << name;
}

TEST_F(ZipArchiveTest, UnzipReadsWhatSaveWrites) {
  ASSERT_TRUE(test::isExecutable("/usr/bin/unzip")) << "scripts/setup.sh installs unzip";
  test::writeTree(path("tree"), kSample);
  ASSERT_TRUE(archive_->Add(Variant(path("tree")), -1, -1, 0, 0).ok());
  saveAndList();
  const test::ProgramResult checked = test::runProgram({"/usr/bin/unzip", "-t", path("out.zip")});
  EXPECT_EQ(checked.exitCode, 0) << checked.output << checked.errors;
  const test::ProgramResult unpacked =
      test::runProgram({"/usr/bin/unzip", "-q", path("out.zip"), "-d", path("by-unzip")});
  ASSERT_EQ(unpacked.exitCode, 0) << unpacked.errors;
  EXPECT_EQ(test::readTree(path("by-unzip/tree")), kSample);
}

TEST_F(ZipArchiveTest, ExtractReadsWhatZipWrites) {
  ASSERT_TRUE(test::isExecutable("/usr/bin/zip")) << "scripts/setup.sh installs zip";
  test::writeTree(path("tree"), kSample);
  const fs::path before = fs::current_path();
  fs::current_path(dir_.path());
  const test::ProgramResult zipped =
      test::runProgram({"/usr/bin/zip", "-q", "-r", path("out.zip"), "tree"});
  fs::current_path(before);
  ASSERT_EQ(zipped.exitCode, 0) << zipped.errors;
  EXPECT_EQ(extracted().size(), kSample.size() + 1);
  EXPECT_EQ(test::readTree(path("extracted/tree")), kSample);
}

} // namespace
} // namespace kivo::transport
