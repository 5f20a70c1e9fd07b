// Zero-copy transfers, keepalive NOOPs and the transfer checks against real servers, in both
// engines: pyftpdlib and vsftpd (FEAT offers neither HASH nor XCRC: checks by size) and proftpd
// with mod_digest (HASH and XCRC). Files of a few MiB compared by SHA-256.
#include "interop/FtpDriver.h"
#include "interop/TransferFiles.h"
#include "support/PeerServers.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>

namespace kivo::test {
namespace {

namespace fs = std::filesystem;

struct CheckCase {
  ServerKind server;
  Engine engine;
};

std::string caseName(const testing::TestParamInfo<CheckCase>& info) {
  return serverName(info.param.server) + engineName(info.param.engine);
}

class ChecksAgainstServer : public testing::TestWithParam<CheckCase> {
protected:
  void SetUp() override {
    switch (GetParam().server) {
    case ServerKind::Pyftpd:
      KIVO_START_SERVER_OR_SKIP(pyftpd_);
      endpoint_ = pyftpd_.endpoint();
      root_ = pyftpd_.root();
      break;
    case ServerKind::Vsftpd:
      KIVO_START_SERVER_OR_SKIP(vsftpd_);
      endpoint_ = vsftpd_.endpoint();
      root_ = vsftpd_.root();
      break;
    case ServerKind::ProftpdDigest: {
      if (std::string why = ProftpdServer::missing(); !why.empty()) GTEST_SKIP() << why;
      ProftpdServer::Options options;
      options.tls = false;
      options.digest = true;
      ASSERT_TRUE(proftpd_.start(options)) << proftpd_.error();
      endpoint_ = proftpd_.endpoint();
      root_ = proftpd_.root();
      break;
    }
    }
    driver_ = std::make_unique<FtpDriver>(GetParam().engine);
    ASSERT_EQ(driver_->login(endpoint_), 0u) << lastError();
    ASSERT_EQ(ftp().put_Directory(endpoint_.writableDirectory), 0u) << lastError();
    ASSERT_EQ(ftp().put_Type(ftpImage), 0u);
  }
  void TearDown() override {
    if (driver_) driver_->logout();
  }

  bool offersChecksum() const { return GetParam().server == ServerKind::ProftpdDigest; }
  std::string lastError() const { return driver_->failureText(); }
  Ftp& ftp() { return driver_->ftp; }
  std::string remote(const std::string& name) const {
    return root_ + (endpoint_.writableDirectory == "/" ? "" : endpoint_.writableDirectory) + "/" +
           name;
  }
  std::string local(const std::string& name) const { return local_ / name; }
  Status retrieve(const std::string& name, const std::string& to, int64_t marker = 0) {
    Variant target(to);
    return driver_->run([&] { return ftp().Retrieve(name, &target, static_cast<int32_t>(marker)); },
                        {ftpRetrieve});
  }
  Status store(const std::string& name, const std::string& from) {
    return driver_->run([&] { return ftp().Store(name, Variant(from)); }, {ftpStore});
  }

  PyFtpdServer pyftpd_;
  VsftpdServer vsftpd_;
  ProftpdServer proftpd_;
  FtpEndpoint endpoint_;
  std::string root_;
  TemporaryDirectory local_;
  std::unique_ptr<FtpDriver> driver_;
};

TEST_P(ChecksAgainstServer, ZeroCopyAndTheCopyPathKeepEveryByte) {
  writeRandomFile(local("original.bin"), 5 * 1024 * 1024 + 99, 11);
  for (const bool zeroCopy : {true, false}) {
    SCOPED_TRACE(zeroCopy ? "zero-copy" : "copy");
    ASSERT_EQ(ftp().put_ZeroCopy(zeroCopy), 0u);
    ASSERT_EQ(store("up.bin", local("original.bin")), 0u) << lastError();
    EXPECT_EQ(sha256(remote("up.bin")), sha256(local("original.bin")));
    ASSERT_EQ(retrieve("up.bin", local("down.bin")), 0u) << lastError();
    EXPECT_EQ(sha256(local("down.bin")), sha256(local("original.bin")));
  }
}

// The download is slowed by its Progress handler so that the keepalive timer fires during it;
// the trace shows the NOOPs, and the next command still gets its own reply.
TEST_P(ChecksAgainstServer, KeepaliveNoopsDuringASlowDownloadKeepThePipelineInStep) {
  writeRandomFile(remote("slow.bin"), 8 * 1024 * 1024, 12);
  const std::string trace = local("trace.txt");
  ASSERT_EQ(ftp().Trace(Variant(trace)), 0u);
  ASSERT_EQ(ftp().put_KeepAliveInterval(10), 0u);
  struct Slow : FtpEvents {
    int chunks = 0;
    void Progress(int32_t command, int32_t status, const std::string&, int32_t count,
                  int32_t) override {
      if (command == ftpRetrieve && status == ftpInProgress && count > 0 && ++chunks <= 8)
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
    }
  } slow;
  uint32_t cookie = 0;
  ASSERT_EQ(ftp().Advise(&slow, &cookie), 0u);
  ASSERT_EQ(retrieve("slow.bin", local("slow.bin")), 0u) << lastError();
  ftp().Unadvise(cookie);
  EXPECT_EQ(sha256(local("slow.bin")), sha256(remote("slow.bin")));
  EXPECT_EQ(driver_->run([&] { return ftp().NoOperation(); }, {ftpNoOperation}), 0u) << lastError();
  ASSERT_EQ(ftp().Trace(Variant(std::string())), 0u);
  std::ifstream in(trace);
  const std::string traced((std::istreambuf_iterator<char>(in)), {});
  const size_t firstNoop = traced.find("> NOOP");
  ASSERT_NE(firstNoop, std::string::npos) << traced;
  EXPECT_LT(firstNoop, traced.find("\n< 226 ")) << "the NOOPs go out during the transfer\n"
                                                << traced;
}

TEST_P(ChecksAgainstServer, AResumeIsVerifiedAndRefusedOnceTheRemoteFileChanged) {
  const size_t size = 3 * 1024 * 1024 + 5;
  writeRandomFile(remote("whole.bin"), size, 13);
  // The remote file is older than the partial local copy.
  const std::time_t past = std::time(nullptr) - 3600;
  utimbuf old{past, past};
  ASSERT_EQ(::utime(remote("whole.bin").c_str(), &old), 0);
  fs::copy_file(remote("whole.bin"), local("partial.bin"));
  fs::resize_file(local("partial.bin"), 1024 * 1024);
  int64_t marker = 0;
  ASSERT_EQ(ftp().CheckResume("whole.bin", local("partial.bin"), &marker), 0u) << lastError();
  EXPECT_EQ(marker, 1024 * 1024);
  ASSERT_EQ(retrieve("whole.bin", local("partial.bin"), marker), 0u) << lastError();
  std::string summary;
  ASSERT_EQ(ftp().CheckTransfer("whole.bin", local("partial.bin"), &summary), 0u) << lastError();
  EXPECT_EQ(summary.rfind("size " + std::to_string(size), 0), 0u) << summary;

  fs::resize_file(local("partial.bin"), 1024 * 1024);
  const std::time_t later = std::time(nullptr) + 3600;
  utimbuf newer{later, later};
  ASSERT_EQ(::utime(remote("whole.bin").c_str(), &newer), 0);
  EXPECT_EQ(errorCode(ftp().CheckResume("whole.bin", local("partial.bin"), &marker)),
            static_cast<uint32_t>(mrRemoteChanged));
  ASSERT_EQ(::utime(remote("whole.bin").c_str(), &old), 0);
  fs::resize_file(remote("whole.bin"), 1000);
  EXPECT_EQ(errorCode(ftp().CheckResume("whole.bin", local("partial.bin"), &marker)),
            static_cast<uint32_t>(mrRemoteChanged));
  EXPECT_EQ(driver_->run([&] { return ftp().NoOperation(); }, {ftpNoOperation}), 0u) << lastError();
}

// A byte changed on the server (same size): only a checksum sees it.
TEST_P(ChecksAgainstServer, ACheckAfterTheTransferSeesAChangedByteWhereAChecksumIsOffered) {
  writeRandomFile(local("sent.bin"), 2 * 1024 * 1024 + 3, 14);
  ASSERT_EQ(store("sent.bin", local("sent.bin")), 0u) << lastError();
  std::string summary;
  ASSERT_EQ(ftp().CheckTransfer("sent.bin", local("sent.bin"), &summary), 0u) << lastError();
  EXPECT_EQ(summary.find(','), offersChecksum() ? summary.find(", ") : std::string::npos)
      << summary;
  {
    std::fstream file(remote("sent.bin"), std::ios::in | std::ios::out | std::ios::binary);
    file.seekg(12345);
    const char byte = static_cast<char>(file.get());
    file.seekp(12345);
    file.put(static_cast<char>(byte ^ 0x5a));
  }
  ASSERT_NE(sha256(remote("sent.bin")), sha256(local("sent.bin")));
  const Status changed = ftp().CheckTransfer("sent.bin", local("sent.bin"), &summary);
  EXPECT_EQ(errorCode(changed), offersChecksum() ? static_cast<uint32_t>(mrVerifyFailed) : 0u)
      << lastError();
  EXPECT_EQ(driver_->run([&] { return ftp().NoOperation(); }, {ftpNoOperation}), 0u) << lastError();
}

INSTANTIATE_TEST_SUITE_P(Servers, ChecksAgainstServer,
                         testing::Values(CheckCase{ServerKind::Pyftpd, Engine::Blocking},
                                         CheckCase{ServerKind::Pyftpd, Engine::EventDriven},
                                         CheckCase{ServerKind::Vsftpd, Engine::Blocking},
                                         CheckCase{ServerKind::Vsftpd, Engine::EventDriven},
                                         CheckCase{ServerKind::ProftpdDigest, Engine::Blocking},
                                         CheckCase{ServerKind::ProftpdDigest, Engine::EventDriven}),
                         caseName);

} // namespace
} // namespace kivo::test
