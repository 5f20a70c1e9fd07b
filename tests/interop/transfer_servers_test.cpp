// Transfers against real servers (pyftpdlib and vsftpd): passive and active, blocking and
// event-driven; files of a few MiB compared by SHA-256 after upload and download, a resumed
// download, an aborted download and a parsed listing.
#include "interop/FtpDriver.h"
#include "interop/TransferFiles.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>

namespace kivo::test {
namespace {

namespace fs = std::filesystem;

struct TransferCase {
  ServerKind server;
  Engine engine;
  bool passive;
};

std::string caseName(const testing::TestParamInfo<TransferCase>& info) {
  return serverName(info.param.server) + engineName(info.param.engine) +
         (info.param.passive ? "Passive" : "Active");
}

class TransferAgainstServer : public testing::TestWithParam<TransferCase> {
protected:
  void SetUp() override {
    if (GetParam().server == ServerKind::Pyftpd) {
      KIVO_START_SERVER_OR_SKIP(pyftpd_);
      endpoint_ = pyftpd_.endpoint();
      root_ = pyftpd_.root();
    } else {
      KIVO_START_SERVER_OR_SKIP(vsftpd_);
      endpoint_ = vsftpd_.endpoint();
      root_ = vsftpd_.root();
    }
    driver_ = std::make_unique<FtpDriver>(GetParam().engine);
    ASSERT_EQ(driver_->login(endpoint_), 0u) << lastError();
    ASSERT_EQ(ftp().put_Directory(endpoint_.writableDirectory), 0u) << lastError();
    ASSERT_EQ(ftp().put_Type(ftpImage), 0u);
    ASSERT_EQ(ftp().put_Passive(GetParam().passive), 0u);
  }
  void TearDown() override {
    if (driver_) driver_->logout();
  }

  std::string lastError() const { return driver_->failureText(); }
  Ftp& ftp() { return driver_->ftp; }
  /// A file in the server's writable directory, and one in the local scratch directory.
  std::string remote(const std::string& name) const {
    return root_ + (endpoint_.writableDirectory == "/" ? "" : endpoint_.writableDirectory) + "/" +
           name;
  }
  std::string local(const std::string& name) const { return local_ / name; }

  Status retrieve(const std::string& name, Variant* result, int32_t marker = 0) {
    return driver_->run([&] { return ftp().Retrieve(name, result, marker); }, {ftpRetrieve});
  }
  Status store(const std::string& name, const Variant& data) {
    return driver_->run([&] { return ftp().Store(name, data); }, {ftpStore});
  }

  PyFtpdServer pyftpd_;
  VsftpdServer vsftpd_;
  FtpEndpoint endpoint_;
  std::string root_;
  TemporaryDirectory local_;
  std::unique_ptr<FtpDriver> driver_;
};

TEST_P(TransferAgainstServer, UploadAndDownloadKeepEveryByte) {
  const size_t size = 3 * 1024 * 1024 + 12345;
  writeRandomFile(local("original.bin"), size, 1);
  ASSERT_EQ(store("copy.bin", Variant(local("original.bin"))), 0u) << lastError();
  EXPECT_EQ(sha256(remote("copy.bin")), sha256(local("original.bin")));

  Variant target(local("back.bin"));
  ASSERT_EQ(retrieve("copy.bin", &target), 0u) << lastError();
  EXPECT_EQ(fs::file_size(local("back.bin")), size);
  EXPECT_EQ(sha256(local("back.bin")), sha256(local("original.bin")));

  ByteArray inMemory;
  Variant toMemory = Variant::ref(inMemory);
  ASSERT_EQ(retrieve("copy.bin", &toMemory), 0u) << lastError();
  std::ofstream(local("memory.bin"), std::ios::binary)
      .write(reinterpret_cast<const char*>(inMemory.data()),
             static_cast<std::streamsize>(inMemory.size()));
  EXPECT_EQ(sha256(local("memory.bin")), sha256(local("original.bin")));
}

TEST_P(TransferAgainstServer, ResumedDownloadCompletesThePartialFile) {
  const size_t size = 2 * 1024 * 1024 + 777;
  const size_t part = 1024 * 1024 + 5;
  writeRandomFile(remote("whole.bin"), size, 2);
  fs::copy_file(remote("whole.bin"), local("partial.bin"));
  fs::resize_file(local("partial.bin"), part);
  Variant target(local("partial.bin"));
  ASSERT_EQ(retrieve("whole.bin", &target, static_cast<int32_t>(part)), 0u) << lastError();
  EXPECT_EQ(fs::file_size(local("partial.bin")), size);
  EXPECT_EQ(sha256(local("partial.bin")), sha256(remote("whole.bin")));
}

TEST_P(TransferAgainstServer, AbortedDownloadEndsWithMrAbortAndTheSessionGoesOn) {
  writeRandomFile(remote("large.bin"), 64 * 1024 * 1024, 3);
  FtpDriver& driver = *driver_;
  bool aborted = false;
  struct AbortOnFirstChunk : FtpEvents {
    Ftp* ftp = nullptr;
    bool* aborted = nullptr;
    void Progress(int32_t command, int32_t status, const std::string&, int32_t count,
                  int32_t) override {
      if (command == ftpRetrieve && status == ftpInProgress && count > 0 && !*aborted) {
        *aborted = true;
        ftp->AbortCommand();
      }
    }
  } aborter;
  aborter.ftp = &ftp();
  aborter.aborted = &aborted;
  uint32_t cookie = 0;
  ASSERT_EQ(ftp().Advise(&aborter, &cookie), 0u);
  Variant target(local("large.bin"));
  EXPECT_EQ(retrieve("large.bin", &target), makeError(mrAbort)) << lastError();
  ftp().Unadvise(cookie);
  EXPECT_TRUE(aborted);
  EXPECT_FALSE(fs::exists(local("large.bin"))) << "an aborted download leaves no partial file";
  if (GetParam().engine == Engine::EventDriven) {
    // The replies to the aborted transfer and to ABOR arrive after the data connection closed.
    ASSERT_TRUE(driver.pumpUntil(
        [&] {
          return std::any_of(driver.progress.begin(), driver.progress.end(), [](const auto& p) {
            return p.command == ftpAbort && p.status == ftpOk;
          });
        },
        5000));
  }
  EXPECT_EQ(driver.run([&] { return ftp().NoOperation(); }, {ftpNoOperation}), 0u) << lastError();
}

TEST_P(TransferAgainstServer, ListingIsParsedIntoEntries) {
  writeRandomFile(remote("listed.bin"), 4321, 4);
  fs::create_directories(remote("listed-dir"));
  ASSERT_EQ(driver_->run([&] { return ftp().List(); }, {ftpList}), 0u) << lastError();
  std::shared_ptr<ListEntries> entries;
  ASSERT_EQ(ftp().get_Listing(&entries), 0u);
  int32_t count = 0;
  ASSERT_EQ(entries->get_Count(&count), 0u);
  std::string text;
  ASSERT_EQ(entries->get_Text(&text), 0u);
  EXPECT_NE(text.find("listed.bin"), std::string::npos) << text;
  EXPECT_NE(text.find("listed-dir"), std::string::npos) << text;
  EXPECT_GE(count, 2);

  ASSERT_EQ(driver_->run([&] { return ftp().NameList(); }, {ftpNameList}), 0u) << lastError();
  ASSERT_EQ(entries->get_Text(&text), 0u);
  EXPECT_NE(text.find("listed.bin"), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(
    Servers, TransferAgainstServer,
    testing::Values(TransferCase{ServerKind::Pyftpd, Engine::Blocking, true},
                    TransferCase{ServerKind::Pyftpd, Engine::EventDriven, true},
                    TransferCase{ServerKind::Pyftpd, Engine::Blocking, false},
                    TransferCase{ServerKind::Pyftpd, Engine::EventDriven, false},
                    TransferCase{ServerKind::Vsftpd, Engine::Blocking, true},
                    TransferCase{ServerKind::Vsftpd, Engine::EventDriven, true},
                    TransferCase{ServerKind::Vsftpd, Engine::Blocking, false},
                    TransferCase{ServerKind::Vsftpd, Engine::EventDriven, false}),
    caseName);

} // namespace
} // namespace kivo::test
