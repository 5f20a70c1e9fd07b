// The server fixtures bring up servers that a well-known client (curl) can use, so a failure
// of the library's interop tests is not a failure of the test set-up.
#include "support/ServerFixtures.h"

#include <gtest/gtest.h>

namespace kivo::test {
namespace {

const std::string kCurl = "/usr/bin/curl";

// Logs in with curl, makes a directory in the writable directory and lists it.
ProgramResult curlMakeDirectory(const FtpEndpoint& ftp,
                                const std::vector<std::string>& extra = {}) {
  std::string dir = ftp.writableDirectory == "/" ? "" : ftp.writableDirectory;
  std::vector<std::string> argv = {kCurl,        "-sS",
                                   "--max-time", "10",
                                   "--user",     ftp.user + ":" + ftp.password,
                                   "-Q",         "MKD " + dir + "/made"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.push_back("ftp://" + ftp.host + ":" + std::to_string(ftp.port) + dir + "/");
  return runProgram(argv);
}

TEST(ServerFixtures, PyFtpdAcceptsTheUserWithWritePermission) {
  PyFtpdServer server;
  KIVO_START_SERVER_OR_SKIP(server);
  auto result = curlMakeDirectory(server.endpoint());
  EXPECT_EQ(result.exitCode, 0) << result.errors;
  EXPECT_NE(result.output.find("made"), std::string::npos) << result.output;
}

TEST(ServerFixtures, VsftpdAcceptsTheUserInItsUploadDirectory) {
  VsftpdServer server;
  KIVO_START_SERVER_OR_SKIP(server);
  auto result = curlMakeDirectory(server.endpoint());
  EXPECT_EQ(result.exitCode, 0) << result.errors;
  EXPECT_NE(result.output.find("made"), std::string::npos) << result.output;
}

TEST(ServerFixtures, VsftpdRefusesAWrongPassword) {
  VsftpdServer server;
  KIVO_START_SERVER_OR_SKIP(server);
  auto ftp = server.endpoint();
  ftp.password += "x";
  auto result = curlMakeDirectory(ftp);
  EXPECT_NE(result.exitCode, 0);
  EXPECT_NE(result.errors.find("530"), std::string::npos) << result.errors;
}

// Python's ftplib logs in under TLS, checking the certificate against the fixture's own file.
// (curl's passive data connection fails under TLS against pyftpdlib, so ftplib is the peer.)
TEST(ServerFixtures, PyFtpdOffersExplicitTls) {
  PyFtpdServer server;
  KIVO_START_SERVER_OR_SKIP(server, {.tls = true, .tlsRequired = true});
  auto ftp = server.endpoint();
  auto result =
      runProgram({"/usr/bin/python3", "-c",
                  "import ftplib, ssl, sys\n"
                  "context = ssl.create_default_context(cafile=sys.argv[1])\n"
                  "f = ftplib.FTP_TLS(context=context, timeout=10)\n"
                  "f.connect('127.0.0.1', int(sys.argv[2]))\n"
                  "f.login(sys.argv[3], sys.argv[4])\n"
                  "f.prot_p()\n"
                  "f.mkd('made')\n"
                  "print(f.nlst())\n",
                  server.certificateFile(), std::to_string(ftp.port), ftp.user, ftp.password});
  EXPECT_EQ(result.exitCode, 0) << result.errors;
  EXPECT_NE(result.output.find("made"), std::string::npos) << result.output;
}

// curl logs in under explicit and implicit TLS, checking the fixture's certificate.
TEST(ServerFixtures, VsftpdOffersExplicitAndImplicitTls) {
  for (bool implicit : {false, true}) {
    VsftpdServer server;
    KIVO_START_SERVER_OR_SKIP(server, {.tls = true, .implicitTls = implicit, .tlsRequired = true});
    auto ftp = server.endpoint();
    std::vector<std::string> argv = {kCurl,        "-sS",
                                     "--max-time", "10",
                                     "--cacert",   server.certificateFile(),
                                     "--user",     ftp.user + ":" + ftp.password,
                                     "-Q",         "MKD /upload/made"};
    if (!implicit) argv.emplace_back("--ssl-reqd");
    argv.push_back((implicit ? "ftps://" : "ftp://") + ftp.host + ":" + std::to_string(ftp.port) +
                   "/upload/");
    auto result = runProgram(argv);
    EXPECT_EQ(result.exitCode, 0) << "implicit " << implicit << ": " << result.errors;
    EXPECT_NE(result.output.find("made"), std::string::npos) << result.output;
  }
}

TEST(ServerFixtures, MicrosocksRelaysControlAndDataConnections) {
  PyFtpdServer ftpServer;
  KIVO_START_SERVER_OR_SKIP(ftpServer);
  MicrosocksServer socks;
  KIVO_START_SERVER_OR_SKIP(socks, "proxyuser", "proxypass");
  auto result = curlMakeDirectory(
      ftpServer.endpoint(),
      {"--proxy", "socks5://proxyuser:proxypass@127.0.0.1:" + std::to_string(socks.port())});
  EXPECT_EQ(result.exitCode, 0) << result.errors;
  EXPECT_NE(result.output.find("made"), std::string::npos) << result.output;
}

TEST(ServerFixtures, FtpProxyRelaysAMagicUserLogin) {
  PyFtpdServer ftpServer;
  KIVO_START_SERVER_OR_SKIP(ftpServer);
  FtpProxyServer proxy;
  KIVO_START_SERVER_OR_SKIP(proxy, ftpServer.port());
  auto ftp = ftpServer.endpoint();
  // curl cannot send a user name holding ":", so Python's ftplib speaks to the proxy.
  auto result = runProgram({"/usr/bin/python3", "-c",
                            "import ftplib, sys\n"
                            "f = ftplib.FTP(timeout=10)\n"
                            "f.connect('127.0.0.1', int(sys.argv[1]))\n"
                            "f.login(sys.argv[2], sys.argv[3])\n"
                            "f.mkd('made')\n"
                            "print(f.nlst())\n",
                            std::to_string(proxy.port()),
                            ftp.user + "@127.0.0.1:" + std::to_string(ftp.port), ftp.password});
  EXPECT_EQ(result.exitCode, 0) << result.errors;
  EXPECT_NE(result.output.find("made"), std::string::npos) << result.output;
}

} // namespace
} // namespace kivo::test
