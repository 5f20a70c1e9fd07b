// The stream component and the temporary archive of a zip transfer: the private folder of
// Mode 2, removal on release, Write and Read by mode, prepareTempArchive and the signature check.
#include "transport/zip/StreamObject.h"
#include "transport/zip/TempArchive.h"
#include "transport/zip/ZipComponent.h"

#include "support/ChildProcess.h"
#include "support/ZipTrees.h"

#include <kivoftp/Constants.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace kivo::transport {
namespace {

namespace fs = std::filesystem;

const uint8_t kBytes[] = {'P', 'K', 3, 4, 0, 9};

/// Points TMPDIR at a scratch directory for one test and restores it afterwards.
class ScratchTmpdir : public testing::Test {
protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    if (const char* old = std::getenv("TMPDIR")) saved_ = old;
    ::setenv("TMPDIR", dir_.path().c_str(), 1);
  }
  void TearDown() override {
    if (saved_)
      ::setenv("TMPDIR", saved_->c_str(), 1);
    else
      ::unsetenv("TMPDIR");
  }

  std::string fileName(StreamObject& stream) const {
    std::string name;
    stream.get_FileName(&name);
    return name;
  }

  test::TemporaryDirectory dir_;
  std::optional<std::string> saved_;
};

using StreamObjectTest = ScratchTmpdir;

TEST_F(StreamObjectTest, ModeTwoNamesAFileInsideAPrivateFolder) {
  auto first = StreamObject::create();
  auto second = StreamObject::create();
  for (auto* stream : {first.get(), second.get()}) {
    ASSERT_EQ(stream->put_Mode(StreamObject::kModeTemporary), kOk);
    ASSERT_EQ(stream->put_FileName(dir_ / "temp.zip"), kOk);
  }
  const fs::path a = fileName(*first);
  const fs::path b = fileName(*second);
  EXPECT_EQ(a.filename(), "temp.zip");
  EXPECT_EQ(a.parent_path().parent_path(), fs::path(dir_.path()));
  EXPECT_NE(a.parent_path(), b.parent_path()) << "every object has a folder of its own";
  struct stat status;
  ASSERT_EQ(::stat(a.parent_path().c_str(), &status), 0);
  EXPECT_TRUE(S_ISDIR(status.st_mode));
  EXPECT_EQ(status.st_mode & 0777, 0700u);
  EXPECT_FALSE(fs::exists(a)) << "the file itself is made by its writer";
}

TEST_F(StreamObjectTest, OptionRemovesTheFileAndItsFolderOnRelease) {
  auto stream = StreamObject::create();
  stream->put_Mode(StreamObject::kModeTemporary);
  stream->put_FileName(dir_ / "temp.zip");
  stream->put_Option(true);
  const fs::path name = fileName(*stream);
  size_t written = 0;
  ASSERT_EQ(stream->Write(kBytes, sizeof kBytes, &written), kOk);
  EXPECT_EQ(written, sizeof kBytes);
  test::writeFile((name.parent_path() / "temp.zip.leftover").string(), "left by a writer");
  EXPECT_EQ(test::readFile(name), std::string(kBytes, kBytes + sizeof kBytes));
  stream.reset();
  EXPECT_FALSE(fs::exists(name.parent_path()));
  EXPECT_EQ(test::readTree(dir_.path()), test::Tree{});
}

TEST_F(StreamObjectTest, WithoutOptionTheFileStays) {
  auto stream = StreamObject::create();
  stream->put_Mode(StreamObject::kModeTemporary);
  stream->put_FileName(dir_ / "kept.zip");
  const std::string name = fileName(*stream);
  size_t written = 0;
  ASSERT_EQ(stream->Write(kBytes, 2, &written), kOk);
  stream.reset();
  EXPECT_EQ(test::readFile(name), "PK");
}

TEST_F(StreamObjectTest, NamingAnewLetsGoOfThePreviousFile) {
  auto stream = StreamObject::create();
  stream->put_Mode(StreamObject::kModeTemporary);
  stream->put_Option(true);
  stream->put_FileName(dir_ / "one.zip");
  const fs::path first = fileName(*stream);
  size_t written = 0;
  stream->Write(kBytes, 1, &written);
  stream->put_FileName(dir_ / "two.zip");
  EXPECT_FALSE(fs::exists(first.parent_path()));
  EXPECT_EQ(fs::path(fileName(*stream)).filename(), "two.zip");
}

TEST_F(StreamObjectTest, WriteAndReadFollowTheMode) {
  const std::string name = dir_ / "plain.bin";
  auto writer = StreamObject::create();
  ASSERT_EQ(writer->put_Mode(StreamObject::kModeWrite), kOk);
  writer->put_FileName(name);
  EXPECT_EQ(fileName(*writer), name) << "modes 0 and 1 keep the name as given";
  size_t count = 0;
  ASSERT_EQ(writer->Write(kBytes, 3, &count), kOk);
  ASSERT_EQ(writer->Write(kBytes + 3, 3, &count), kOk);
  uint8_t buffer[16];
  EXPECT_EQ(writer->Read(buffer, sizeof buffer, &count), makeError(mrFile));
  writer.reset();

  auto reader = StreamObject::create();
  reader->put_FileName(name);
  EXPECT_EQ(reader->Write(kBytes, 1, &count), makeError(mrFile));
  ASSERT_EQ(reader->Read(buffer, sizeof buffer, &count), kOk);
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + count),
            std::vector<uint8_t>(kBytes, kBytes + sizeof kBytes));
  ASSERT_EQ(reader->Read(buffer, sizeof buffer, &count), kOk);
  EXPECT_EQ(count, 0u);
}

TEST_F(StreamObjectTest, BadArgumentsAndUnusableFoldersFail) {
  auto stream = StreamObject::create();
  EXPECT_EQ(stream->put_Mode(3), makeError(mrInvalidParam1));
  EXPECT_EQ(stream->put_Mode(-1), makeError(mrInvalidParam1));
  int32_t mode = -1;
  stream->get_Mode(&mode);
  EXPECT_EQ(mode, StreamObject::kModeRead);
  EXPECT_EQ(stream->put_FileName(dir_ / "folder/"), makeError(mrInvalidParam1));
  stream->put_Mode(StreamObject::kModeTemporary);
  EXPECT_EQ(stream->put_FileName(dir_ / "missing/temp.zip"), makeError(mrFile));
  EXPECT_EQ(fileName(*stream), "");
  size_t count = 0;
  EXPECT_EQ(stream->Write(kBytes, 1, &count), makeError(mrFile)) << "no file is named";
}

using TempArchiveTest = ScratchTmpdir;

TEST_F(TempArchiveTest, TheTemporaryDirectoryHonoursTmpdir) {
  EXPECT_EQ(temporaryDirectory(), dir_.path() + "/");
  ::setenv("TMPDIR", "/var/tmp/", 1);
  EXPECT_EQ(temporaryDirectory(), "/var/tmp/");
  ::setenv("TMPDIR", "", 1);
  EXPECT_EQ(temporaryDirectory(), "/tmp/");
  ::unsetenv("TMPDIR");
  EXPECT_EQ(temporaryDirectory(), "/tmp/");
}

TEST_F(TempArchiveTest, PrepareNamesAPrivateTempZipAndEmptiesTheArchive) {
  auto zip = ZipComponent::create();
  std::shared_ptr<ZipArchive> archive;
  zip->get_Archive(&archive);
  test::writeFile(dir_ / "stale.txt", "from an earlier transfer");
  ASSERT_TRUE(archive->Add(Variant(dir_ / "stale.txt"), -1, -1, 0, 0).ok());

  std::shared_ptr<StreamObject> temp;
  std::string localFileName;
  const ZipResult prepared = prepareTempArchive(archive.get(), &temp, &localFileName);
  ASSERT_TRUE(prepared.ok()) << prepared.text;
  ASSERT_NE(temp, nullptr);
  EXPECT_EQ(fileName(*temp), localFileName);
  const fs::path name = localFileName;
  EXPECT_EQ(name.filename(), "temp.zip");
  EXPECT_EQ(name.parent_path().parent_path(), fs::path(dir_.path()));
  int32_t mode = 0;
  bool option = false;
  temp->get_Mode(&mode);
  temp->get_Option(&option);
  EXPECT_EQ(mode, 2);
  EXPECT_TRUE(option);
  EXPECT_EQ(archive->Save(Variant(localFileName), 0).status, makeError(zipError))
      << "the archive was emptied";

  test::writeFile(dir_ / "new.txt", "n");
  ASSERT_TRUE(archive->Add(Variant(dir_ / "new.txt"), -1, -1, 0, 0).ok());
  ASSERT_TRUE(archive->Save(Variant(localFileName), 0).ok());
  EXPECT_EQ(test::entryNames(localFileName), std::vector<std::string>{"new.txt"});
  temp.reset();
  EXPECT_FALSE(fs::exists(name.parent_path())) << "released with its folder";
}

TEST_F(TempArchiveTest, TwoTransfersNeverShareAFile) {
  auto zip = ZipComponent::create();
  std::shared_ptr<ZipArchive> archive;
  zip->get_Archive(&archive);
  std::shared_ptr<StreamObject> first;
  std::shared_ptr<StreamObject> second;
  std::string firstName;
  std::string secondName;
  ASSERT_TRUE(prepareTempArchive(archive.get(), &first, &firstName).ok());
  ASSERT_TRUE(prepareTempArchive(archive.get(), &second, &secondName).ok());
  EXPECT_NE(firstName, secondName);
}

TEST_F(TempArchiveTest, FailuresLeaveTheOutputsAsTheyWere) {
  std::shared_ptr<StreamObject> temp;
  std::string localFileName = "unchanged";
  const ZipResult absent = prepareTempArchive(nullptr, &temp, &localFileName);
  EXPECT_EQ(absent.status, makeError(zipError));
  EXPECT_FALSE(absent.text.empty());
  EXPECT_EQ(temp, nullptr);
  EXPECT_EQ(localFileName, "unchanged");

  auto zip = ZipComponent::create();
  std::shared_ptr<ZipArchive> archive;
  zip->get_Archive(&archive);
  ::setenv("TMPDIR", (dir_ / "missing").c_str(), 1);
  const ZipResult noFolder = prepareTempArchive(archive.get(), &temp, &localFileName);
  EXPECT_EQ(noFolder.status, makeError(mrFile));
  EXPECT_NE(noFolder.text.find("missing"), std::string::npos) << noFolder.text;
  EXPECT_EQ(temp, nullptr);
  EXPECT_EQ(localFileName, "unchanged");
}

struct SignatureCase {
  const char* label;
  std::vector<uint8_t> bytes;
  ZipSignature expected;
};

class ZipSignatureCheck : public testing::TestWithParam<SignatureCase> {};

TEST_P(ZipSignatureCheck, ReadsOnlyTheFirstFourBytes) {
  // The bytes live in an exactly sized heap block, so a read past them shows under ASan.
  const std::vector<uint8_t>& bytes = GetParam().bytes;
  std::unique_ptr<uint8_t[]> exact(new uint8_t[bytes.size()]);
  std::copy(bytes.begin(), bytes.end(), exact.get());
  EXPECT_EQ(looksLikeZip(exact.get(), bytes.size()), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Chunks, ZipSignatureCheck,
    testing::Values(
        SignatureCase{"localHeader", {0x50, 0x4B, 0x03, 0x04, 0x14, 0x00}, ZipSignature::Valid},
        SignatureCase{"exactlyFour", {0x50, 0x4B, 0x03, 0x04}, ZipSignature::Valid},
        SignatureCase{"emptyArchive", {0x50, 0x4B, 0x05, 0x06}, ZipSignature::Invalid},
        SignatureCase{"text", {'<', 'h', 't', 'm', 'l', '>'}, ZipSignature::Invalid},
        SignatureCase{"lowerCase", {'p', 'k', 0x03, 0x04}, ZipSignature::Invalid},
        SignatureCase{"shortMismatch", {0x50, 0x00}, ZipSignature::Invalid},
        SignatureCase{"threeMatching", {0x50, 0x4B, 0x03}, ZipSignature::Incomplete},
        SignatureCase{"oneMatching", {0x50}, ZipSignature::Incomplete},
        SignatureCase{"nothing", {}, ZipSignature::Incomplete}),
    [](const auto& info) { return std::string(info.param.label); });

} // namespace
} // namespace kivo::transport
