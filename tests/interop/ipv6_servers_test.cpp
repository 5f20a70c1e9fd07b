// IPv6 against a real server: pyftpdlib listening on ::1, reached by the library with the
// numeric address (bracketed or not) and by the tool with an ftp://[::1]:PORT/ URL. Data
// connections over IPv6 (EPSV, EPRT) are in extended_servers_test.
#include "interop/FtpDriver.h"
#include "support/ServerFixtures.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace kivo::test {
namespace {

class Ipv6Server : public testing::TestWithParam<Engine> {
protected:
  void SetUp() override {
    if (!hasIpv6Loopback()) GTEST_SKIP() << "this machine has no IPv6 loopback ::1";
    PyFtpdServer::Options options;
    options.host = "::1";
    KIVO_START_SERVER_OR_SKIP(server_, options);
    endpoint_ = server_.endpoint();
  }

  PyFtpdServer server_;
  FtpEndpoint endpoint_;
};

TEST_P(Ipv6Server, LogsInOverIpv6AndRunsCommands) {
  for (const char* host : {"::1", "[::1]"}) {
    FtpDriver driver(GetParam());
    ASSERT_EQ(driver.login(host, endpoint_.user, endpoint_.password, endpoint_.port), 0u) << host;
    std::string address;
    driver.ftp.get_RemoteAddress(&address);
    EXPECT_EQ(address, "::1");
    driver.ftp.get_LocalAddress(&address);
    EXPECT_EQ(address, "::1");
    const std::string name = std::string("made over ipv6 ") + (host[0] == '[' ? "2" : "1");
    ASSERT_EQ(driver.run([&] { return driver.ftp.MakeDirectory(name); }, {ftpMakeDirectory}), 0u);
    EXPECT_TRUE(std::filesystem::is_directory(server_.root() + "/" + name));
    driver.logout();
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, Ipv6Server,
                         testing::Values(Engine::Blocking, Engine::EventDriven),
                         [](const auto& info) { return engineName(info.param); });

TEST(Ipv6Tool, ReachesTheServerByABracketedUrl) {
  if (!hasIpv6Loopback()) GTEST_SKIP() << "this machine has no IPv6 loopback ::1";
  PyFtpdServer server;
  PyFtpdServer::Options options;
  options.host = "::1";
  KIVO_START_SERVER_OR_SKIP(server, options);
  const FtpEndpoint endpoint = server.endpoint();
  TemporaryDirectory scratch;
  ASSERT_TRUE(writeTextFile(scratch / "password", endpoint.password + "\n", 0600));
  std::filesystem::create_directories(server.root() + "/pub");
  const std::string url =
      "ftp://" + endpoint.user + "@[::1]:" + std::to_string(endpoint.port) + "/pub/";
  const ProgramResult result =
      runProgram({KIVO_CLI_PATH, "--password-file", scratch / "password", "pwd", url}, 20000);
  ASSERT_EQ(result.exitCode, 0) << result.errors;
  EXPECT_EQ(result.output, "/pub\n");
}

} // namespace
} // namespace kivo::test
