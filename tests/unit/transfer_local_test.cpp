// Local files of transfers, the endpoint rules and the per-chunk progress values.
#include "support/ChildProcess.h"
#include "transfer/ChunkProgress.h"
#include "transfer/Endpoints.h"
#include "transfer/LocalFile.h"

#include <kivoftp/Constants.h>
#include <kivoftp/Stream.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace kivo::transfer {
namespace {

namespace fs = std::filesystem;

class LocalFiles : public testing::Test {
protected:
  void SetUp() override { ASSERT_FALSE(dir_.path().empty()); }

  std::string path(const std::string& name) const { return dir_ / name; }
  void write(const std::string& name, const std::string& content) const {
    std::ofstream(path(name), std::ios::binary) << content;
  }
  std::string read(const std::string& name) const {
    std::ifstream in(path(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  kivo::test::TemporaryDirectory dir_;
};

TEST_F(LocalFiles, DownloadWithoutRestartReplacesTheFile) {
  write("a", "old content");
  LocalFile file = LocalFile::openForDownload(path("a"), 0);
  ASSERT_TRUE(file.isOpen());
  ASSERT_TRUE(file.writeAll(reinterpret_cast<const uint8_t*>("new"), 3));
  file.close();
  EXPECT_EQ(read("a"), "old content") << "the file is replaced only at the end";
  ASSERT_TRUE(file.replaceTarget());
  EXPECT_EQ(read("a"), "new");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 1)
      << "nothing is left beside it";
}

// A download that does not complete leaves the file it was to replace as it was, and nothing
// beside it; a link in the target's place is replaced, never written through; the replaced
// file's permissions stay.
TEST_F(LocalFiles, DownloadBesideTheTargetLeavesItAsItWasUntilReplaced) {
  write("a", "precious");
  {
    LocalFile file = LocalFile::openForDownload(path("a"), 0);
    ASSERT_TRUE(file.isOpen());
    ASSERT_TRUE(file.writeAll(reinterpret_cast<const uint8_t*>("part"), 4));
  }
  EXPECT_EQ(read("a"), "precious");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 1);

  write("elsewhere", "untouched");
  fs::create_symlink(path("elsewhere"), path("link"));
  LocalFile linked = LocalFile::openForDownload(path("link"), 0);
  ASSERT_TRUE(linked.writeAll(reinterpret_cast<const uint8_t*>("new"), 3));
  ASSERT_TRUE(linked.replaceTarget());
  EXPECT_EQ(read("elsewhere"), "untouched");
  EXPECT_FALSE(fs::is_symlink(path("link")));
  EXPECT_EQ(read("link"), "new");

  chmod(path("a").c_str(), 0640);
  LocalFile kept = LocalFile::openForDownload(path("a"), 0);
  ASSERT_TRUE(kept.replaceTarget());
  struct stat info {};
  ASSERT_EQ(stat(path("a").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
}

TEST_F(LocalFiles, DownloadWithRestartWritesFromTheOffset) {
  write("a", "0123456789");
  LocalFile file = LocalFile::openForDownload(path("a"), 4);
  ASSERT_TRUE(file.isOpen());
  ASSERT_TRUE(file.writeAll(reinterpret_cast<const uint8_t*>("ab"), 2));
  file.close();
  EXPECT_EQ(read("a"), "0123ab6789");
}

TEST_F(LocalFiles, DownloadWithRestartCreatesAMissingFile) {
  LocalFile file = LocalFile::openForDownload(path("new"), 1000);
  ASSERT_TRUE(file.isOpen());
  file.close();
  EXPECT_TRUE(fs::exists(path("new")));
}

TEST_F(LocalFiles, UploadReadsFromTheOffset) {
  write("src", "0123456789");
  LocalFile file = LocalFile::openForUpload(path("src"), 7);
  ASSERT_TRUE(file.isOpen());
  uint8_t buffer[16];
  ASSERT_EQ(file.read(buffer, sizeof buffer), 3u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 3), "789");
  EXPECT_EQ(file.read(buffer, sizeof buffer), 0u);
  EXPECT_FALSE(LocalFile::openForUpload(path("missing"), 0).isOpen());
}

TEST_F(LocalFiles, ProbeTellsFoundNotFoundAndFailed) {
  write("data.txt", "12345");
  int64_t size = -1;
  EXPECT_EQ(probeLocalFile(path("data.txt"), &size), ProbeResult::Found);
  EXPECT_EQ(size, 5);
  EXPECT_EQ(probeLocalFile(path("missing"), &size), ProbeResult::NotFound);
  EXPECT_EQ(probeLocalFile(path("data.txt/inside"), &size), ProbeResult::NotFound);
  EXPECT_EQ(probeLocalFile(std::string(5000, 'n'), &size), ProbeResult::NotFound);
  EXPECT_EQ(probeLocalFile(dir_.path(), &size), ProbeResult::Failed);
}

TEST_F(LocalFiles, DownloadCheckNeverChangesOrRemovesAnExistingFile) {
  write("keep", "content");
  for (const int64_t restart : {int64_t{0}, int64_t{3}}) {
    EXPECT_TRUE(checkDownloadTarget(path("keep"), restart));
    EXPECT_EQ(read("keep"), "content");
    EXPECT_TRUE(checkDownloadTarget(path("fresh"), restart));
    EXPECT_FALSE(fs::exists(path("fresh")));
    EXPECT_FALSE(checkDownloadTarget(path("nodir/file"), restart));
    EXPECT_FALSE(checkDownloadTarget(dir_.path(), restart));
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 1);
}

TEST_F(LocalFiles, DownloadCheckRefusesAFileItCannotWrite) {
  if (geteuid() == 0) GTEST_SKIP() << "root writes read-only files";
  write("ro", "content");
  chmod(path("ro").c_str(), 0444);
  EXPECT_FALSE(checkDownloadTarget(path("ro")));
  EXPECT_EQ(read("ro"), "content");
}

TEST_F(LocalFiles, CreateEmptyTruncates) {
  write("a", "content");
  EXPECT_TRUE(LocalFile::createEmpty(path("a")));
  EXPECT_EQ(fs::file_size(path("a")), 0u);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 1);
}

TEST_F(LocalFiles, FileStreamWritesAndReadsBack) {
  std::shared_ptr<FileStream> out;
  ASSERT_EQ(FileStream::Open(path("s"), FileStream::Mode::Create, &out), kOk);
  size_t written = 0;
  ASSERT_EQ(out->Write(reinterpret_cast<const uint8_t*>("hello"), 5, &written), kOk);
  EXPECT_EQ(written, 5u);
  out->Close();
  EXPECT_EQ(out->Write(reinterpret_cast<const uint8_t*>("x"), 1, &written), makeError(mrFile));

  std::shared_ptr<FileStream> appender;
  ASSERT_EQ(FileStream::Open(path("s"), FileStream::Mode::Append, &appender), kOk);
  ASSERT_EQ(appender->Write(reinterpret_cast<const uint8_t*>("!"), 1, &written), kOk);
  appender.reset();

  std::shared_ptr<FileStream> in;
  ASSERT_EQ(FileStream::Open(path("s"), FileStream::Mode::Read, &in), kOk);
  uint8_t buffer[16];
  size_t got = 0;
  ASSERT_EQ(in->Read(buffer, sizeof buffer, &got), kOk);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), got), "hello!");
  EXPECT_EQ(FileStream::Open(path("missing"), FileStream::Mode::Read, &in), makeError(mrFile));
}

TEST(BaseName, TakesTheTextAfterEitherSeparator) {
  EXPECT_EQ(baseName("pub/docs/readme.txt"), "readme.txt");
  EXPECT_EQ(baseName("docs\\readme.txt"), "readme.txt");
  EXPECT_EQ(baseName("a\\b/c"), "c");
  EXPECT_EQ(baseName("plain"), "plain");
  EXPECT_EQ(baseName("dir/"), "");
  EXPECT_EQ(baseName("../../etc/passwd"), "passwd");
}

TEST(RetrieveTargetRules, EachKindOfResult) {
  std::string emptyText;
  std::string pathText = "out.bin";
  ByteArray array{1, 2};
  Variant holdsPath("x/y.txt");
  Variant holdsEmpty("");
  Variant holdsNumber(int32_t{5});

  RetrieveTarget target;
  ASSERT_TRUE(chooseRetrieveTarget(Variant::ref(array), &target));
  EXPECT_EQ(target.kind, RetrieveTarget::Kind::Memory);
  ASSERT_TRUE(chooseRetrieveTarget(Variant(ByteArray{}), &target));
  EXPECT_EQ(target.kind, RetrieveTarget::Kind::Memory);
  ASSERT_TRUE(chooseRetrieveTarget(Variant::ref(emptyText), &target));
  EXPECT_EQ(target.kind, RetrieveTarget::Kind::Memory);
  ASSERT_TRUE(chooseRetrieveTarget(Variant::refNull(), &target));
  EXPECT_EQ(target.kind, RetrieveTarget::Kind::Memory);

  ASSERT_TRUE(chooseRetrieveTarget(Variant::ref(pathText), &target));
  EXPECT_EQ(target.kind, RetrieveTarget::Kind::LocalFile);
  EXPECT_EQ(target.path, "out.bin");
  ASSERT_TRUE(chooseRetrieveTarget(Variant("direct.bin"), &target));
  EXPECT_EQ(target.path, "direct.bin");
  ASSERT_TRUE(chooseRetrieveTarget(Variant::ref(holdsPath), &target));
  EXPECT_EQ(target.kind, RetrieveTarget::Kind::LocalFile);
  EXPECT_EQ(target.path, "x/y.txt");

  EXPECT_FALSE(chooseRetrieveTarget(Variant::ref(holdsEmpty), &target));
  EXPECT_FALSE(chooseRetrieveTarget(Variant::ref(holdsNumber), &target));
  EXPECT_FALSE(chooseRetrieveTarget(Variant(), &target));
  EXPECT_FALSE(chooseRetrieveTarget(Variant(int32_t{3}), &target));
  EXPECT_FALSE(chooseRetrieveTarget(Variant::null(), &target));
}

class NotAStream : public Object {};

TEST_F(LocalFiles, RetrieveTargetObjectsMustBeStreams) {
  std::shared_ptr<FileStream> stream;
  ASSERT_EQ(FileStream::Open(path("s"), FileStream::Mode::Create, &stream), kOk);
  RetrieveTarget target;
  ASSERT_TRUE(chooseRetrieveTarget(Variant(ObjectPtr(stream)), &target));
  EXPECT_EQ(target.kind, RetrieveTarget::Kind::Stream);
  EXPECT_EQ(target.stream, stream);
  ObjectPtr held = stream;
  ASSERT_TRUE(chooseRetrieveTarget(Variant::ref(held), &target));
  EXPECT_EQ(target.stream, stream);
  EXPECT_FALSE(chooseRetrieveTarget(Variant(ObjectPtr(std::make_shared<NotAStream>())), &target));
  EXPECT_FALSE(chooseRetrieveTarget(Variant(ObjectPtr()), &target));
}

TEST_F(LocalFiles, StoreSourceProbesShortValuesAsFileNames) {
  write("a.txt", "file content");
  StoreSource source;
  ASSERT_EQ(chooseStoreSource(Variant(path("a.txt")), &source), kOk);
  EXPECT_TRUE(source.fromFile);
  EXPECT_EQ(source.path, path("a.txt"));
  EXPECT_EQ(source.size, 12);

  const std::string missing = path("missing.txt");
  ASSERT_EQ(chooseStoreSource(Variant(missing), &source), kOk);
  EXPECT_FALSE(source.fromFile);
  EXPECT_EQ(std::string(source.bytes.begin(), source.bytes.end()), missing);
  EXPECT_EQ(source.size, static_cast<int64_t>(missing.size()));

  std::string withZero = path("a.txt");
  ByteArray bytes(withZero.begin(), withZero.end());
  bytes.push_back(0);
  bytes.push_back('z');
  ASSERT_EQ(chooseStoreSource(Variant(bytes), &source), kOk);
  EXPECT_TRUE(source.fromFile);

  EXPECT_EQ(chooseStoreSource(Variant(dir_.path()), &source), makeError(mrFile));
}

TEST_F(LocalFiles, StoreSourceLongerThanTheProbeLimitIsAlwaysData) {
  std::string name = path(std::string(200, 'f'));
  write(std::string(200, 'f'), "x");
  std::string padded = name + std::string(kFileNameProbeLimit - name.size(), '\0');
  ByteArray exact(padded.begin(), padded.end());
  StoreSource source;
  ASSERT_EQ(chooseStoreSource(Variant(exact), &source), kOk);
  EXPECT_TRUE(source.fromFile);
  exact.push_back(0);
  ASSERT_EQ(chooseStoreSource(Variant(exact), &source), kOk);
  EXPECT_FALSE(source.fromFile);
  EXPECT_EQ(source.size, static_cast<int64_t>(kFileNameProbeLimit + 1));
}

TEST(StoreSourceRules, ValuesWithoutBytesAreEmptyData) {
  StoreSource source;
  std::string text = "abc";
  for (const Variant& value : {Variant(int32_t{7}), Variant(""), Variant(ByteArray{}),
                               Variant::null(), Variant(uint8_t{9})}) {
    ASSERT_EQ(chooseStoreSource(value, &source), kOk);
    EXPECT_FALSE(source.fromFile);
    EXPECT_EQ(source.size, 0);
    EXPECT_TRUE(source.bytes.empty());
  }
  ASSERT_EQ(chooseStoreSource(Variant::ref(text), &source), kOk);
  EXPECT_EQ(source.size, 3);
}

TEST(ChunkProgressValues, UnknownSizeReportsMinusOne) {
  const ChunkProgress p = chunkProgress(Count64(5000), Count64(0), Count64(100));
  EXPECT_EQ(p.count, 5000);
  EXPECT_EQ(p.size, -1);
  EXPECT_EQ(p.countLow, 5000);
  EXPECT_EQ(p.countHigh, 0);
  EXPECT_EQ(p.sizeLow, -1);
  EXPECT_EQ(p.sizeHigh, 0);
}

TEST(ChunkProgressValues, KnownSizeSplitsAtBit31AndIncludesTheRestartOffset) {
  const int64_t size = (int64_t{1} << 32) + 300;
  const int64_t count = (int64_t{1} << 32) + 10;
  const int64_t restart = (int64_t{1} << 31) + 100;
  const ChunkProgress p = chunkProgress(Count64(count), Count64(size), Count64(restart));
  EXPECT_EQ(p.count, 10);
  EXPECT_EQ(p.size, 300);
  const int64_t position = count + restart;
  EXPECT_EQ(p.countLow, static_cast<int32_t>(position & 0x7FFFFFFF));
  EXPECT_EQ(p.countHigh, static_cast<int32_t>(position >> 31));
  EXPECT_EQ(int64_t{p.countHigh} * (int64_t{1} << 31) + p.countLow, position);
  EXPECT_EQ(p.sizeLow, 300);
  EXPECT_EQ(p.sizeHigh, 2);
}

} // namespace
} // namespace kivo::transfer
