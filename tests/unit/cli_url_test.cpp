// The kivoftp tool's parsers of server URLs and proxy URLs.
#include "UrlParser.h"

#include "support/CaseNames.h"

#include <kivoftp/Constants.h>

#include <gtest/gtest.h>

namespace kivoftp {
namespace {

struct UrlCase {
  const char* url;
  std::optional<std::string> user;
  std::optional<std::string> password;
  std::string host;
  int32_t port;
  std::string directory;
};

class FtpUrlAccepted : public testing::TestWithParam<UrlCase> {};

TEST_P(FtpUrlAccepted, SplitsAndDecodesEachPart) {
  const UrlCase& c = GetParam();
  auto url = parseFtpUrl(c.url);
  ASSERT_TRUE(url) << url.error();
  EXPECT_EQ(url->user, c.user);
  EXPECT_EQ(url->password, c.password);
  EXPECT_EQ(url->host, c.host);
  EXPECT_EQ(url->port, c.port);
  EXPECT_EQ(url->directory, c.directory);
}

INSTANTIATE_TEST_SUITE_P(
    Urls, FtpUrlAccepted,
    testing::Values(
        UrlCase{"ftp://example.org", std::nullopt, std::nullopt, "example.org", 0, ""},
        UrlCase{"FTP://example.org/", std::nullopt, std::nullopt, "example.org", 0, ""},
        UrlCase{"ftp://alice@h:2121/pub", "alice", std::nullopt, "h", 2121, "pub"},
        UrlCase{"ftp://alice:s%40cr%3At@h/a/b/", "alice", "s@cr:t", "h", 0, "a/b"},
        UrlCase{"ftp://a%20b:@h/", "a b", "", "h", 0, ""},
        UrlCase{"ftp://u:p@ss@h/", "u", "p@ss", "h", 0, ""},
        UrlCase{"ftp://h/%2Fetc/x", std::nullopt, std::nullopt, "h", 0, "/etc/x"},
        UrlCase{"ftp://h//", std::nullopt, std::nullopt, "h", 0, "/"},
        UrlCase{"ftp://h/d%C3%A9j%C3%A0", std::nullopt, std::nullopt, "h", 0, "d\xC3\xA9j\xC3\xA0"},
        UrlCase{"ftp://[::1]:21/x", std::nullopt, std::nullopt, "::1", 21, "x"},
        UrlCase{"ftp://[::1]:2121/", std::nullopt, std::nullopt, "::1", 2121, ""},
        UrlCase{"ftp://u:p@[2001:DB8::7]/pub", "u", "p", "2001:DB8::7", 0, "pub"},
        UrlCase{"ftp://[::ffff:10.0.0.1]", std::nullopt, std::nullopt, "::ffff:10.0.0.1", 0, ""},
        UrlCase{"ftp://[fe80::1%25eth0]:21/", std::nullopt, std::nullopt, "fe80::1%eth0", 21, ""},
        UrlCase{"ftp://127.0.0.1:65535", std::nullopt, std::nullopt, "127.0.0.1", 65535, ""}),
    [](const auto& info) { return kivo::test::caseName(info.param.url); });

class FtpUrlRefused : public testing::TestWithParam<const char*> {};

TEST_P(FtpUrlRefused, WithAReason) {
  auto url = parseFtpUrl(GetParam());
  EXPECT_FALSE(url);
  EXPECT_FALSE(url.error().empty());
}

INSTANTIATE_TEST_SUITE_P(Urls, FtpUrlRefused,
                         testing::Values("example.org/pub", "http://h/", "ftp://", "ftp:///pub",
                                         "ftp://h:0/", "ftp://h:65536/", "ftp://h:21x/",
                                         "ftp://h:/", "ftp://[::1/", "ftp://h/a%2", "ftp://h/%zz",
                                         "ftp://u%0D%0ADELE%20x@h/", "ftp://u:p%0A@h/",
                                         "ftp://h/a%0D%0ADELE%20b", "ftp://h/a%00b", "ftp://h%41/",
                                         "ftp://u@/x", "ftp://[example.org]/", "ftp://[]:21/",
                                         "ftp://[1:2]/", "ftp://[::1]x/", "ftp://[::1]:/pub",
                                         "ftp://[::1%eth0]/", "ftp://[fe80::1%25]/",
                                         "ftp://[fe80::1%25e/0]/", "ftp://::1:21/"),
                         [](const auto& info) { return kivo::test::caseName(info.param); });

TEST(FtpUrl, FtpsMeansImplicitTlsOnPort990UnlessTheUrlNamesAPort) {
  auto plain = parseFtpUrl("ftp://h/");
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->implicitTls);
  EXPECT_EQ(plain->port, 0);
  auto secure = parseFtpUrl("FTPS://u@h/pub");
  ASSERT_TRUE(secure) << secure.error();
  EXPECT_TRUE(secure->implicitTls);
  EXPECT_EQ(secure->port, 990);
  EXPECT_EQ(secure->user, "u");
  EXPECT_EQ(secure->directory, "pub");
  auto ported = parseFtpUrl("ftps://h:2990/");
  ASSERT_TRUE(ported);
  EXPECT_EQ(ported->port, 2990);
  EXPECT_FALSE(parseFtpUrl("ftpes://h/"));
}

TEST(FtpUrl, TellsWhetherThePathNamesADirectory) {
  for (const char* url : {"ftp://h", "ftp://h/", "ftp://h/pub/", "ftp://h//", "ftp://h/a%2F"})
    EXPECT_TRUE(parseFtpUrl(url)->namesDirectory) << url;
  for (const char* url : {"ftp://h/f", "ftp://h/pub/f.txt", "ftp://h/%2Fetc/x"})
    EXPECT_FALSE(parseFtpUrl(url)->namesDirectory) << url;
}

struct ProxyCase {
  const char* url;
  int32_t type;
  std::string user;
  std::string password;
  std::string host;
  int32_t port;
};

class ProxyUrlAccepted : public testing::TestWithParam<ProxyCase> {};

TEST_P(ProxyUrlAccepted, GivesTypeCredentialsAndAddress) {
  const ProxyCase& c = GetParam();
  auto proxy = parseProxyUrl(c.url);
  ASSERT_TRUE(proxy) << proxy.error();
  EXPECT_EQ(proxy->type, c.type);
  EXPECT_EQ(proxy->user, c.user);
  EXPECT_EQ(proxy->password, c.password);
  EXPECT_EQ(proxy->host, c.host);
  EXPECT_EQ(proxy->port, c.port);
}

INSTANTIATE_TEST_SUITE_P(
    Proxies, ProxyUrlAccepted,
    testing::Values(ProxyCase{"socks4://p:1080", kivo::ftpProxySocks4, "", "", "p", 1080},
                    ProxyCase{"socks4a://id@p:1080", kivo::ftpProxySocks4, "id", "", "p", 1080},
                    ProxyCase{"SOCKS5://u:p%3Aw@10.0.0.1:1080/", kivo::ftpProxySocks5, "u", "p:w",
                              "10.0.0.1", 1080},
                    ProxyCase{"site://gw:21", kivo::ftpProxySiteHost, "", "", "gw", 21},
                    ProxyCase{"userlogin://pu:pp@gw:2121", kivo::ftpProxyUserLogin, "pu", "pp",
                              "gw", 2121},
                    ProxyCase{"user://gw:2121", kivo::ftpProxyUserNoLogin, "", "", "gw", 2121},
                    ProxyCase{"open://gw:21", kivo::ftpProxyOpen, "", "", "gw", 21},
                    ProxyCase{"pipe://gw:21", kivo::ftpProxyPipe, "", "", "gw", 21}),
    [](const auto& info) { return kivo::test::caseName(info.param.url); });

class ProxyUrlRefused : public testing::TestWithParam<const char*> {};

TEST_P(ProxyUrlRefused, WithAReason) {
  auto proxy = parseProxyUrl(GetParam());
  EXPECT_FALSE(proxy);
  EXPECT_FALSE(proxy.error().empty());
}

INSTANTIATE_TEST_SUITE_P(Proxies, ProxyUrlRefused,
                         testing::Values("socks5://p", "http://p:8080", "p:1080",
                                         "socks5://p:1080/x", "socks5://u:p%0A@p:1080",
                                         "socks5://:1080"),
                         [](const auto& info) { return kivo::test::caseName(info.param); });

// A refused URL's reason may reach stderr: the password in it never does.
class UrlWithPasswordRefused : public testing::TestWithParam<const char*> {};

TEST_P(UrlWithPasswordRefused, WithAReasonThatHidesThePassword) {
  const std::string url = GetParam();
  // Each is refused as a server URL and as a proxy URL, whatever it was meant to be.
  for (const std::string& reason : {parseFtpUrl(url).error(), parseProxyUrl(url).error()}) {
    EXPECT_FALSE(reason.empty()) << url;
    EXPECT_EQ(reason.find("s3cret"), std::string::npos) << reason;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Urls, UrlWithPasswordRefused,
    testing::Values("ftp://u:s3cret%zz@h/f", "ftp://u:s3cret%0D@h/f", "sftp://u:s3cret@h/f",
                    "socks5://u:s3cret@p", "socks5://u:s3cret@p:1080/x",
                    "socks5://u:s3cret%0A@p:1080", "userlogin://u:s3cret@p:99999",
                    "ftp://u:pa/s3cret@h/f", "ftp://u:s3cret/x@h:21/", "ftp://u:21/s3cret@h/",
                    "ftp:/u:s3cret@h/f", "ftp//u:s3cret@h", "sftp://u:pa/s3cret@h/f",
                    "socks5://u:pa/s3cret@p:1080", "ftp://u:s3cret", "socks5://u:s3cret",
                    "ftp://u:s3cret@h:x/"),
    [](const auto& info) { return kivo::test::caseName(info.param); });

TEST(PercentDecode, KeepsPlainTextAndDecodesEveryEscape) {
  EXPECT_EQ(*percentDecode("plain-text_~.!"), "plain-text_~.!");
  EXPECT_EQ(*percentDecode("%41%62%2f%2F%25"), "Ab//%");
  EXPECT_EQ(*percentDecode(""), "");
}

} // namespace
} // namespace kivoftp
