// The Ftp object through real proxies in both engines: SOCKS5 with user and password
// (microsocks) and the FTP-level "USER user@host:port" proxy (Debian's ftp-proxy), each relaying
// to a local pyftpdlib.
#include "interop/FtpDriver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace kivo::test {
namespace {

namespace fs = std::filesystem;

const std::string kSocksUser = "socks-user";
const std::string kSocksPassword = "socks-Pass-3";

std::string engineCaseName(const testing::TestParamInfo<Engine>& info) {
  return engineName(info.param);
}

class ThroughProxy : public testing::TestWithParam<Engine> {
protected:
  void SetUp() override {
    KIVO_START_SERVER_OR_SKIP(server_);
    driver_ = std::make_unique<FtpDriver>(GetParam());
  }

  void useSocks5(int port, const std::string& password) {
    ASSERT_EQ(ftp().put_ProxyType(ftpProxySocks5), 0u);
    ASSERT_EQ(ftp().put_ProxyHost("127.0.0.1"), 0u);
    ASSERT_EQ(ftp().put_ProxyPort(port), 0u);
    ASSERT_EQ(ftp().put_ProxyUsername(kSocksUser), 0u);
    ASSERT_EQ(ftp().put_ProxyPassword(password), 0u);
  }

  // Makes a directory and finds it in a listing, so both connections went through the proxy.
  void makeAndList(const std::string& name) {
    ASSERT_EQ(driver_->run([&] { return ftp().MakeDirectory(name); }, {ftpMakeDirectory}), 0u)
        << lastError();
    EXPECT_TRUE(fs::is_directory(server_.root() + "/" + name));
    ASSERT_EQ(driver_->run([&] { return ftp().NameList(""); }, {ftpNameList}), 0u) << lastError();
    std::shared_ptr<ListEntries> listing;
    ASSERT_EQ(ftp().get_Listing(&listing), 0u);
    ASSERT_TRUE(listing);
    std::string text;
    listing->get_Text(&text);
    EXPECT_NE(text.find(name), std::string::npos) << text;
  }

  std::string lastError() const { return driver_->failureText(); }

  Ftp& ftp() { return driver_->ftp; }

  PyFtpdServer server_;
  std::unique_ptr<FtpDriver> driver_;
};

TEST_P(ThroughProxy, Socks5CarriesControlAndDataConnections) {
  MicrosocksServer socks;
  KIVO_START_SERVER_OR_SKIP(socks, kSocksUser, kSocksPassword);
  useSocks5(socks.port(), kSocksPassword);
  ASSERT_EQ(driver_->login(server_.endpoint()), 0u) << lastError();
  std::string directory;
  ASSERT_EQ(ftp().get_Directory(&directory), 0u) << lastError();
  EXPECT_EQ(directory, "/");
  makeAndList("via-socks");
  driver_->logout();
}

// Passive data connections go through the proxy to the server given to Login, not to the
// proxy's own address (the control connection's peer as the transport sees it).
TEST_P(ThroughProxy, Socks5ReachesAServerOnAnotherHost) {
  PyFtpdServer elsewhere;
  PyFtpdServer::Options options;
  options.host = "127.0.0.2";
  KIVO_START_SERVER_OR_SKIP(elsewhere, options);
  MicrosocksServer socks;
  KIVO_START_SERVER_OR_SKIP(socks, kSocksUser, kSocksPassword);
  useSocks5(socks.port(), kSocksPassword);
  ASSERT_EQ(driver_->login(elsewhere.endpoint()), 0u) << lastError();
  ASSERT_EQ(driver_->run([&] { return ftp().MakeDirectory("far"); }, {ftpMakeDirectory}), 0u)
      << lastError();
  ASSERT_EQ(driver_->run([&] { return ftp().NameList(""); }, {ftpNameList}), 0u) << lastError();
  std::shared_ptr<ListEntries> listing;
  ASSERT_EQ(ftp().get_Listing(&listing), 0u);
  std::string text;
  listing->get_Text(&text);
  EXPECT_NE(text.find("far"), std::string::npos) << text;
  driver_->logout();
}

// EPSV through the proxy: to an IPv6 server always, to an IPv4 one with ExtendedPassive; the
// data connection goes through the proxy to the server given to Login, at the 229's port.
TEST_P(ThroughProxy, Socks5CarriesExtendedPassiveConnections) {
  MicrosocksServer socks;
  KIVO_START_SERVER_OR_SKIP(socks, kSocksUser, kSocksPassword);
  for (const bool ipv6 : {true, false}) {
    if (ipv6 && !hasIpv6Loopback()) continue;
    PyFtpdServer server;
    PyFtpdServer::Options options;
    options.host = ipv6 ? "::1" : "127.0.0.1";
    KIVO_START_SERVER_OR_SKIP(server, options);
    driver_ = std::make_unique<FtpDriver>(GetParam());
    useSocks5(socks.port(), kSocksPassword);
    ASSERT_EQ(ftp().put_ExtendedPassive(!ipv6), 0u);
    ASSERT_EQ(driver_->login(server.endpoint()), 0u) << lastError();
    ASSERT_EQ(driver_->run([&] { return ftp().MakeDirectory("far"); }, {ftpMakeDirectory}), 0u);
    ASSERT_EQ(driver_->run([&] { return ftp().NameList(""); }, {ftpNameList}), 0u) << lastError();
    EXPECT_TRUE(std::any_of(driver_->progress.begin(), driver_->progress.end(), [](const auto& p) {
      return p.command == ftpExtendedPassive;
    })) << options.host;
    std::shared_ptr<ListEntries> listing;
    ASSERT_EQ(ftp().get_Listing(&listing), 0u);
    std::string text;
    listing->get_Text(&text);
    EXPECT_NE(text.find("far"), std::string::npos) << options.host << ": " << text;
    driver_->logout();
  }
}

TEST_P(ThroughProxy, Socks5RefusesAWrongProxyPassword) {
  MicrosocksServer socks;
  KIVO_START_SERVER_OR_SKIP(socks, kSocksUser, kSocksPassword);
  useSocks5(socks.port(), kSocksPassword + "-wrong");
  Status status = driver_->login(server_.endpoint());
  EXPECT_EQ(errorCode(status), static_cast<uint32_t>(mrSocks5AuthFailed)) << lastError();
  EXPECT_NE(driver_->state(), tcpConnected);
}

TEST_P(ThroughProxy, FtpProxyRelaysTheUserAtHostLogin) {
  FtpProxyServer proxy;
  KIVO_START_SERVER_OR_SKIP(proxy, server_.port());
  ASSERT_EQ(ftp().put_ProxyType(ftpProxyUserNoLogin), 0u);
  ASSERT_EQ(ftp().put_ProxyHost("127.0.0.1"), 0u);
  ASSERT_EQ(ftp().put_ProxyPort(proxy.port()), 0u);
  ASSERT_EQ(driver_->login(server_.endpoint()), 0u) << lastError();
  // The proxy itself greets; the server's own greeting is not shown to the client.
  ASSERT_FALSE(driver_->progress.empty());
  EXPECT_EQ(driver_->progress.front().reply.find("kivoftp test server"), std::string::npos);
  std::string directory;
  ASSERT_EQ(ftp().get_Directory(&directory), 0u) << lastError();
  EXPECT_EQ(directory, "/");
  makeAndList("via-ftp-proxy");
  driver_->logout();
}

INSTANTIATE_TEST_SUITE_P(Engines, ThroughProxy,
                         testing::Values(Engine::Blocking, Engine::EventDriven), engineCaseName);

} // namespace
} // namespace kivo::test
