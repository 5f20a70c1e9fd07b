// FTPS through the Ftp object against real servers, each with a certificate of its own that the
// client trusts by CA file: vsftpd (explicit with session reuse required, implicit, explicit
// without protected data, implicit without protected data), pyftpdlib's TLS handler, pure-ftpd
// with TLS required on control and data, and proftpd with mod_tls (explicit with session reuse
// required, implicit, implicit with CCC). Each case logs in, lists (parsed), uploads and
// downloads a few MiB compared by SHA-256, passive and active, in both engines. Then the
// certificate checks: a wrong host name and an untrusted certificate are refused by default and
// accepted with the matching ignore flag, and a server that requires a client certificate gets
// one.
#include "interop/FtpDriver.h"
#include "interop/TransferFiles.h"

#include "support/PeerServers.h"

#include <kivoftp/Strings.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

namespace kivo::test {
namespace {

namespace fs = std::filesystem;

enum class Peer {
  VsftpdExplicit,
  VsftpdImplicit,
  VsftpdExplicitControl,
  VsftpdImplicitControl,
  Pyftpd,
  PureFtpd,
  ProftpdExplicit,
  ProftpdImplicit,
  ProftpdCcc,
};

struct PeerMode {
  Peer peer;
  const char* name;
  int32_t authentication;
};

constexpr PeerMode kPeerModes[] = {
    {Peer::VsftpdExplicit, "VsftpdExplicit", atExplicitNormal},
    {Peer::VsftpdImplicit, "VsftpdImplicit", atImplicitNormal},
    {Peer::VsftpdExplicitControl, "VsftpdExplicitControl", atExplicitControl},
    {Peer::VsftpdImplicitControl, "VsftpdImplicitControl", atImplicitControl},
    {Peer::Pyftpd, "Pyftpd", atExplicitNormal},
    {Peer::PureFtpd, "PureFtpd", atExplicitNormal},
    {Peer::ProftpdExplicit, "ProftpdExplicit", atExplicitNormal},
    {Peer::ProftpdImplicit, "ProftpdImplicit", atImplicitNormal},
    {Peer::ProftpdCcc, "ProftpdCcc", atImplicitLogin},
};

struct SecureCase {
  PeerMode mode;
  Engine engine;
  bool passive;
};

std::string caseName(const testing::TestParamInfo<SecureCase>& info) {
  return std::string(info.param.mode.name) + engineName(info.param.engine) +
         (info.param.passive ? "Passive" : "Active");
}

std::vector<SecureCase> allCases() {
  std::vector<SecureCase> cases;
  for (const PeerMode& mode : kPeerModes)
    for (Engine engine : {Engine::Blocking, Engine::EventDriven})
      for (bool passive : {true, false})
        cases.push_back({mode, engine, passive});
  return cases;
}

// One of the servers, started as a case needs it.
class SecurePeer {
public:
  /// Starts the server for peer; false with the reason in why (skip is set when it cannot run
  /// here at all).
  bool start(Peer peer, std::string* why, bool* skip) {
    switch (peer) {
    case Peer::VsftpdExplicit:
    case Peer::VsftpdImplicit:
    case Peer::VsftpdExplicitControl:
    case Peer::VsftpdImplicitControl: {
      VsftpdServer::Options options;
      options.tls = true;
      options.implicitTls = peer == Peer::VsftpdImplicit || peer == Peer::VsftpdImplicitControl;
      options.tlsRequired = peer == Peer::VsftpdExplicit || peer == Peer::VsftpdImplicit;
      return launch(vsftpd_, options, why, skip);
    }
    case Peer::Pyftpd: {
      PyFtpdServer::Options options;
      options.tls = true;
      options.tlsRequired = true;
      return launch(pyftpd_, options, why, skip);
    }
    case Peer::PureFtpd:
      return launch(pure_, PureFtpdServer::Options{3}, why, skip);
    case Peer::ProftpdExplicit:
    case Peer::ProftpdImplicit:
    case Peer::ProftpdCcc: {
      ProftpdServer::Options options;
      options.implicitTls = peer != Peer::ProftpdExplicit;
      options.tlsRequired = peer != Peer::ProftpdCcc;
      return launch(proftpd_, options, why, skip);
    }
    }
    return false;
  }

  FtpEndpoint endpoint;
  std::string root;
  std::string caFile;

private:
  template <typename Server, typename Options>
  bool launch(Server& server, const Options& options, std::string* why, bool* skip) {
    if (std::string missing = server.missing(); !missing.empty()) {
      *why = missing;
      *skip = true;
      return false;
    }
    if (!server.start(options)) {
      *why = server.error();
      return false;
    }
    endpoint = server.endpoint();
    root = server.root();
    caFile = server.certificateFile();
    return true;
  }

  VsftpdServer vsftpd_;
  PyFtpdServer pyftpd_;
  PureFtpdServer pure_;
  ProftpdServer proftpd_;
};

class SecureTransfers : public testing::TestWithParam<SecureCase> {
protected:
  void SetUp() override {
    std::string why;
    bool skip = false;
    if (!peer_.start(GetParam().mode.peer, &why, &skip)) {
      if (skip) GTEST_SKIP() << why;
      FAIL() << why;
    }
    driver_ = std::make_unique<FtpDriver>(GetParam().engine);
    ASSERT_EQ(ftp().put_Authentication(GetParam().mode.authentication), 0u);
    ASSERT_EQ(ftp().put_CaFile(peer_.caFile), 0u);
    ASSERT_EQ(driver_->login(peer_.endpoint), 0u) << lastError();
    ASSERT_EQ(ftp().put_Directory(peer_.endpoint.writableDirectory), 0u) << lastError();
    ASSERT_EQ(ftp().put_Type(ftpImage), 0u);
    ASSERT_EQ(ftp().put_Passive(GetParam().passive), 0u);
  }
  void TearDown() override {
    if (driver_) driver_->logout();
  }

  std::string lastError() const { return driver_->failureText(); }
  Ftp& ftp() { return driver_->ftp; }
  std::string remote(const std::string& name) const {
    const std::string& directory = peer_.endpoint.writableDirectory;
    return peer_.root + (directory == "/" ? "" : directory) + "/" + name;
  }
  std::string local(const std::string& name) const { return local_ / name; }

  SecurePeer peer_;
  TemporaryDirectory local_;
  std::unique_ptr<FtpDriver> driver_;
};

TEST_P(SecureTransfers, ListsUploadsAndDownloadsEveryByte) {
  const size_t size = 3 * 1024 * 1024 + 4321;
  writeRandomFile(local("original.bin"), size, 11);
  ASSERT_EQ(driver_->run([&] { return ftp().Store("copy.bin", Variant(local("original.bin"))); },
                         {ftpStore}),
            0u)
      << lastError();
  EXPECT_EQ(sha256(remote("copy.bin")), sha256(local("original.bin")));

  Variant target(local("back.bin"));
  ASSERT_EQ(driver_->run([&] { return ftp().Retrieve("copy.bin", &target); }, {ftpRetrieve}), 0u)
      << lastError();
  EXPECT_EQ(fs::file_size(local("back.bin")), size);
  EXPECT_EQ(sha256(local("back.bin")), sha256(local("original.bin")));

  ASSERT_EQ(driver_->run([&] { return ftp().List(); }, {ftpList}), 0u) << lastError();
  std::shared_ptr<ListEntries> entries;
  ASSERT_EQ(ftp().get_Listing(&entries), 0u);
  int32_t count = 0;
  ASSERT_EQ(entries->get_Count(&count), 0u);
  bool listed = false;
  for (int32_t i = 1; i <= count; ++i) {
    std::shared_ptr<ListEntry> entry;
    ASSERT_EQ(entries->Item(Variant(i), &entry), 0u);
    std::string name;
    int32_t fileSize = 0;
    entry->get_Name(&name);
    entry->get_Size(&fileSize);
    if (name == "copy.bin") listed = fileSize == static_cast<int32_t>(size);
  }
  EXPECT_TRUE(listed) << "copy.bin with its size is not among the " << count << " entries";
}

INSTANTIATE_TEST_SUITE_P(Servers, SecureTransfers, testing::ValuesIn(allCases()), caseName);

// MPut and MGet over the pool of extra sessions (Parallel 4), each of which logs in with the
// caller's TLS settings and trusted roots; blocking operation, where the pool works.
class SecurePool : public SecureTransfers {};

TEST_P(SecurePool, ManyFilesGoUpAndComeBackOverSecuredExtraSessions) {
  using Lines = std::vector<std::string>;
  fs::create_directories(local("up"));
  Lines names;
  for (int i = 0; i < 12; ++i) {
    names.push_back(local("up/f" + std::to_string(10 + i) + ".bin"));
    writeRandomFile(names.back(), static_cast<size_t>(1000 + i * 777), static_cast<uint64_t>(i));
  }
  ASSERT_EQ(ftp().MakeDirectory("pool"), 0u) << lastError();
  ASSERT_EQ(ftp().put_Parallel(4), 0u);
  ASSERT_EQ(ftp().put_WalkTree(true), 0u); // pyftpdlib lists no patterns
  auto stored = std::make_shared<Strings>();
  auto failures = std::make_shared<Strings>();
  ASSERT_EQ(ftp().MPut(local("up") + "/*.bin", "pool", Variant(ObjectPtr(stored)),
                       Variant(ObjectPtr(failures))),
            0u)
      << lastError();
  EXPECT_EQ(Lines(failures->begin(), failures->end()), Lines{});
  EXPECT_EQ(Lines(stored->begin(), stored->end()), names);

  fs::create_directories(local("down"));
  auto fetched = std::make_shared<Strings>();
  ASSERT_EQ(ftp().MGet("pool/*.bin", local("down"), Variant(ObjectPtr(fetched)),
                       Variant(ObjectPtr(failures))),
            0u)
      << lastError();
  EXPECT_EQ(Lines(failures->begin(), failures->end()), Lines{});
  EXPECT_EQ(
      fetched->begin() == fetched->end() ? 0 : std::distance(fetched->begin(), fetched->end()), 12);
  for (const std::string& name : names)
    EXPECT_EQ(sha256(local("down/" + fs::path(name).filename().string())), sha256(name)) << name;
}

// pyftpdlib in passive mode only: with several active-mode connections asked for at once it
// stalls one of them until its own time-out (lftp mirror --parallel=4 meets the same).
std::vector<SecureCase> poolCases() {
  std::vector<SecureCase> cases;
  for (const PeerMode& mode : kPeerModes) {
    const bool vsftpd = mode.peer == Peer::VsftpdExplicit || mode.peer == Peer::VsftpdImplicit;
    if (vsftpd || mode.peer == Peer::Pyftpd) cases.push_back({mode, Engine::Blocking, true});
    if (vsftpd) cases.push_back({mode, Engine::Blocking, false});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Servers, SecurePool, testing::ValuesIn(poolCases()), caseName);

// The certificate checks against vsftpd (explicit TLS, protected data), in both engines.
class CertificateChecks : public testing::TestWithParam<Engine> {
protected:
  void start(const VsftpdServer::Options& options) {
    KIVO_START_SERVER_OR_SKIP(vsftpd_, options);
    endpoint_ = vsftpd_.endpoint();
  }
  /// Logs in with a fresh object configured by setUp; its status.
  Status loginWith(const std::string& host, const std::function<void(Ftp&)>& setUp) {
    driver_ = std::make_unique<FtpDriver>(GetParam());
    EXPECT_EQ(driver_->ftp.put_Authentication(atExplicitNormal), 0u);
    setUp(driver_->ftp);
    Status status = driver_->login(host, endpoint_.user, endpoint_.password, endpoint_.port);
    if (!failed(status)) {
      status = driver_->run([&] { return driver_->ftp.List(); }, {ftpList});
      driver_->logout();
    }
    return status;
  }
  std::string lastError() const {
    ErrorInfo error;
    std::string text = GetErrorInfo(&error) ? error.description : "";
    for (const auto& event : driver_->errors)
      text += " | event " + event.description;
    return text;
  }

  VsftpdServer vsftpd_;
  FtpEndpoint endpoint_;
  std::unique_ptr<FtpDriver> driver_;
};

TEST_P(CertificateChecks, AWrongHostNameIsRefusedUnlessIgnored) {
  VsftpdServer::Options options;
  options.tls = true;
  start(options);
  const std::string caFile = vsftpd_.certificateFile();
  EXPECT_EQ(loginWith("localhost", [&](Ftp& ftp) { ftp.put_CaFile(caFile); }),
            makeError(mrNoSecurity));
  EXPECT_NE(lastError().find("host name \"localhost\""), std::string::npos) << lastError();
  EXPECT_EQ(loginWith("localhost",
                      [&](Ftp& ftp) {
                        ftp.put_CaFile(caFile);
                        ftp.put_Security(secureIgnoreCertificate);
                      }),
            0u)
      << lastError();
}

TEST_P(CertificateChecks, AnUntrustedCertificateIsRefusedUnlessIgnored) {
  VsftpdServer::Options options;
  options.tls = true;
  start(options);
  EXPECT_EQ(loginWith("127.0.0.1", [](Ftp&) {}), makeError(mrNoSecurity));
  EXPECT_NE(lastError().find("trusted root"), std::string::npos) << lastError();
  EXPECT_EQ(loginWith("127.0.0.1", [](Ftp& ftp) { ftp.put_Security(secureIgnoreUntrustedRoot); }),
            0u)
      << lastError();
}

TEST_P(CertificateChecks, AServerThatRequiresAClientCertificateGetsOne) {
  VsftpdServer::Options options;
  options.tls = true;
  options.tlsRequired = true;
  options.requireClientCertificate = true;
  start(options);
  const std::string caFile = vsftpd_.certificateFile();
  EXPECT_TRUE(failed(loginWith("127.0.0.1", [&](Ftp& ftp) { ftp.put_CaFile(caFile); })));
  std::shared_ptr<Certificate> mine;
  ASSERT_EQ(Certificate::FromFiles(vsftpd_.clientCertificateFile(), vsftpd_.clientKeyFile(), &mine),
            0u);
  EXPECT_EQ(loginWith("127.0.0.1",
                      [&](Ftp& ftp) {
                        ftp.put_CaFile(caFile);
                        ftp.put_Certificate(mine);
                      }),
            0u)
      << lastError();
}

INSTANTIATE_TEST_SUITE_P(Engines, CertificateChecks,
                         testing::Values(Engine::Blocking, Engine::EventDriven),
                         [](const auto& info) { return std::string(engineName(info.param)); });

} // namespace
} // namespace kivo::test
