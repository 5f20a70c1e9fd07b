// The kivoftp tool under TLS, in both engines: --tls explicit against vsftpd (session reuse
// required) up and down, ftps:// against implicit vsftpd, a failed verification that says what
// failed and exits non-zero, --insecure, a client certificate by --cert and --key, and --tls
// ccc against proftpd, whose trace shows the commands after CCC in the clear.
#include "interop/FtpDriver.h"
#include "interop/TransferFiles.h"

#include "support/PeerServers.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace kivo::test {
namespace {

class KivoftpTls : public testing::TestWithParam<Engine> {
protected:
  void startVsftpd(VsftpdServer::Options options) {
    options.tls = true;
    options.tlsRequired = true;
    KIVO_START_SERVER_OR_SKIP(vsftpd_, options);
    endpoint_ = vsftpd_.endpoint();
    ASSERT_TRUE(writeTextFile(passwordFile(), endpoint_.password + "\n", 0600));
  }
  std::string passwordFile() const { return scratch_ / "password"; }
  std::string url(const std::string& scheme, const std::string& host,
                  const std::string& path) const {
    return scheme + "://" + endpoint_.user + "@" + host + ":" + std::to_string(endpoint_.port) +
           path;
  }
  ProgramResult kivoftp(std::vector<std::string> words) const {
    std::vector<std::string> argv = {KIVO_CLI_PATH, "--password-file", passwordFile()};
    if (GetParam() == Engine::EventDriven) argv.insert(argv.end(), {"--timeout", "0"});
    argv.insert(argv.end(), words.begin(), words.end());
    return runProgram(argv, 30000);
  }
  std::string local(const std::string& name) const { return scratch_ / name; }

  VsftpdServer vsftpd_;
  FtpEndpoint endpoint_;
  TemporaryDirectory scratch_;
};

TEST_P(KivoftpTls, ExplicitTlsUploadsAndDownloadsWithTheServersCertificateTrusted) {
  startVsftpd({});
  writeRandomFile(local("up.bin"), 2 * 1024 * 1024 + 9, 21);
  const std::string ca = vsftpd_.certificateFile();
  auto put = kivoftp({"--tls", "explicit", "--ca-file", ca, "put", local("up.bin"),
                      url("ftp", "127.0.0.1", "/upload/up.bin")});
  ASSERT_EQ(put.exitCode, 0) << put.errors;
  auto get = kivoftp({"--tls", "explicit", "--ca-file", ca, "--active", "get",
                      url("ftp", "127.0.0.1", "/upload/up.bin"), "-o", local("down.bin")});
  ASSERT_EQ(get.exitCode, 0) << get.errors;
  EXPECT_EQ(sha256(local("down.bin")), sha256(local("up.bin")));
}

TEST_P(KivoftpTls, FtpsUrlsMeanImplicitTls) {
  VsftpdServer::Options options;
  options.implicitTls = true;
  startVsftpd(options);
  auto listed =
      kivoftp({"--ca-file", vsftpd_.certificateFile(), "ls", url("ftps", "127.0.0.1", "/upload/")});
  EXPECT_EQ(listed.exitCode, 0) << listed.errors;
  auto explicitOnImplicit = kivoftp({"--tls", "explicit", "--ca-file", vsftpd_.certificateFile(),
                                     "ls", url("ftps", "127.0.0.1", "/upload/")});
  EXPECT_NE(explicitOnImplicit.exitCode, 0);
  EXPECT_NE(explicitOnImplicit.errors.find("ftps:// URL means implicit TLS"), std::string::npos)
      << explicitOnImplicit.errors;
}

TEST_P(KivoftpTls, AFailedVerificationSaysWhatFailedAndInsecureSkipsIt) {
  startVsftpd({});
  auto untrusted = kivoftp({"--tls", "explicit", "ls", url("ftp", "localhost", "/upload/")});
  EXPECT_EQ(untrusted.exitCode, 9) << "the exit status of a TLS verification failure";
  EXPECT_NE(untrusted.errors.find("error 12022"), std::string::npos) << untrusted.errors;
  EXPECT_NE(untrusted.errors.find("not issued to the host name \"localhost\""), std::string::npos)
      << untrusted.errors;
  EXPECT_NE(untrusted.errors.find("trusted root"), std::string::npos) << untrusted.errors;
  EXPECT_NE(untrusted.errors.find("--insecure"), std::string::npos) << untrusted.errors;
  auto insecure =
      kivoftp({"--tls", "explicit", "--insecure", "ls", url("ftp", "localhost", "/upload/")});
  EXPECT_EQ(insecure.exitCode, 0) << insecure.errors;
}

TEST_P(KivoftpTls, ClientCertificateFromCertAndKey) {
  VsftpdServer::Options options;
  options.requireClientCertificate = true;
  startVsftpd(options);
  const std::string ca = vsftpd_.certificateFile();
  auto without =
      kivoftp({"--tls", "explicit", "--ca-file", ca, "ls", url("ftp", "127.0.0.1", "/upload/")});
  EXPECT_NE(without.exitCode, 0);
  auto with =
      kivoftp({"--tls", "explicit", "--ca-file", ca, "--cert", vsftpd_.clientCertificateFile(),
               "--key", vsftpd_.clientKeyFile(), "ls", url("ftp", "127.0.0.1", "/upload/")});
  EXPECT_EQ(with.exitCode, 0) << with.errors;
  auto unreadable = kivoftp({"--tls", "explicit", "--ca-file", ca, "--cert", local("none.pem"),
                             "ls", url("ftp", "127.0.0.1", "/upload/")});
  EXPECT_EQ(unreadable.exitCode, 7) << "the exit status of a local file that cannot be read";
  EXPECT_NE(unreadable.errors.find("cannot load the client certificate"), std::string::npos)
      << unreadable.errors;
}

TEST_P(KivoftpTls, CccLeavesTheCommandsAfterTheLoginInTheClear) {
  ProftpdServer proftpd;
  ProftpdServer::Options options;
  options.implicitTls = true;
  KIVO_START_SERVER_OR_SKIP(proftpd, options);
  endpoint_ = proftpd.endpoint();
  ASSERT_TRUE(writeTextFile(passwordFile(), endpoint_.password + "\n", 0600));
  writeRandomFile(proftpd.root() + "/ccc.bin", 1024 * 1024 + 3, 22);
  auto get = kivoftp({"--tls", "ccc", "--ca-file", proftpd.certificateFile(), "--trace", "get",
                      url("ftp", "127.0.0.1", "/ccc.bin"), "-o", local("ccc.bin")});
  ASSERT_EQ(get.exitCode, 0) << get.errors;
  EXPECT_EQ(sha256(local("ccc.bin")), sha256(proftpd.root() + "/ccc.bin"));
  const size_t ccc = get.errors.find("> CCC");
  ASSERT_NE(ccc, std::string::npos) << get.errors;
  EXPECT_NE(get.errors.find("< 200", ccc), std::string::npos) << get.errors;
  EXPECT_NE(get.errors.find("> RETR ccc.bin", ccc), std::string::npos) << get.errors;
}

INSTANTIATE_TEST_SUITE_P(Engines, KivoftpTls,
                         testing::Values(Engine::Blocking, Engine::EventDriven),
                         [](const auto& info) { return std::string(engineName(info.param)); });

} // namespace
} // namespace kivo::test
