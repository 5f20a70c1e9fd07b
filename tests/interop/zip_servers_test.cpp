// Zip mode against vsftpd, in both engines: a file and a tree of folders are packed and
// uploaded as archives the server keeps under ".zip" names, and downloaded and extracted back
// unchanged.
#include "interop/FtpDriver.h"
#include "support/ZipTrees.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <random>

namespace kivo::test {
namespace {

namespace fs = std::filesystem;

std::string randomBytes(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes)
    c = static_cast<char>(random() & 0xFF);
  return bytes;
}

/// Text, random bytes, an empty file and an empty folder, in nested folders.
Tree mixedTree() {
  std::string text;
  for (int line = 0; line < 20000; ++line)
    text += "line " + std::to_string(line) + " of a compressible text\n";
  return {{"notes.txt", text},
          {"bin/", ""},
          {"bin/random.dat", randomBytes(1536 * 1024 + 7, 1)},
          {"bin/deeper/", ""},
          {"bin/deeper/empty.txt", ""},
          {"empty/", ""}};
}

class ZipAgainstVsftpd : public testing::TestWithParam<Engine> {
protected:
  void SetUp() override {
    KIVO_START_SERVER_OR_SKIP(server_);
    driver_ = std::make_unique<FtpDriver>(GetParam());
    ASSERT_EQ(driver_->login(server_.endpoint()), 0u);
    ASSERT_EQ(ftp().put_Directory(server_.endpoint().writableDirectory), 0u);
    ASSERT_EQ(ftp().put_Type(ftpZip), 0u);
  }
  void TearDown() override {
    if (driver_) driver_->logout();
  }

  Ftp& ftp() { return driver_->ftp; }
  std::string local(const std::string& name) const { return local_ / name; }
  std::string remote(const std::string& name) const {
    return server_.root() + server_.endpoint().writableDirectory + "/" + name;
  }
  Status store(const std::string& name, const Variant& data) {
    return driver_->run([&] { return ftp().Store(name, data); }, {ftpStore});
  }
  Status retrieve(const std::string& name, const std::string& directory) {
    Variant target(directory);
    return driver_->run([&] { return ftp().Retrieve(name, &target); }, {ftpRetrieve});
  }
  std::string lastError() const {
    ErrorInfo error;
    return GetErrorInfo(&error) ? error.description : "(no error record)";
  }

  VsftpdServer server_;
  TemporaryDirectory local_;
  std::unique_ptr<FtpDriver> driver_;
};

TEST_P(ZipAgainstVsftpd, AFileAndATreeRoundTripAsArchives) {
  const Tree tree = mixedTree();
  writeTree(local("tree"), tree);
  writeFile(local("single.txt"), "one file alone");

  ASSERT_EQ(store("tree.zip", Variant(local("tree"))), 0u) << lastError();
  ASSERT_EQ(store("single.txt", Variant(local("single.txt"))), 0u) << lastError();
  EXPECT_EQ(archiveContents(remote("single.txt.zip")), (Tree{{"single.txt", "one file alone"}}));
  EXPECT_EQ(archiveContents(remote("tree.zip")).size(), tree.size() + 1) << "tree/ and below";

  ASSERT_EQ(retrieve("tree.zip", local("back")), 0u) << lastError();
  ASSERT_EQ(retrieve("single.txt.zip", local("back")), 0u) << lastError();
  Tree expected;
  for (const auto& [name, content] : tree)
    expected["tree/" + name] = content;
  expected["tree/"] = "";
  expected["single.txt"] = "one file alone";
  EXPECT_EQ(readTree(local("back")), expected);
}

INSTANTIATE_TEST_SUITE_P(Engines, ZipAgainstVsftpd,
                         testing::Values(Engine::Blocking, Engine::EventDriven),
                         [](const auto& info) { return std::string(engineName(info.param)); });

} // namespace
} // namespace kivo::test
