// Splitting the URLs of Get and Put: every piece optional, first-occurrence delimiters, no
// percent-decoding, the second "@" of a password.
#include "multi/UrlParts.h"

#include "support/CaseNames.h"

#include <gtest/gtest.h>

namespace kivo::multi {
namespace {

struct UrlCase {
  const char* url;
  UrlParts parts;
};

void PrintTo(const UrlCase& c, std::ostream* out) {
  *out << c.url;
}

class SplitUrl : public testing::TestWithParam<UrlCase> {};

TEST_P(SplitUrl, GivesEachPart) {
  const UrlParts parts = splitUrl(GetParam().url);
  const UrlParts& expected = GetParam().parts;
  EXPECT_EQ(parts.scheme, expected.scheme);
  EXPECT_EQ(parts.user, expected.user);
  EXPECT_EQ(parts.password, expected.password);
  EXPECT_EQ(parts.host, expected.host);
  EXPECT_EQ(parts.port, expected.port);
  EXPECT_EQ(parts.path, expected.path);
  EXPECT_EQ(parts.query, expected.query);
}

// Parts in order: scheme, user, password, host, port, path, query.
INSTANTIATE_TEST_SUITE_P(
    Shapes, SplitUrl,
    testing::Values(
        UrlCase{"ftp://u:p@server:2121/pub/a.txt?x=1",
                {"ftp", "u", "p", "server", 2121, "pub/a.txt", "?x=1"}},
        UrlCase{"server/pub/a.txt", {"", "", "", "server", 0, "pub/a.txt", ""}},
        UrlCase{"ftp://server", {"ftp", "", "", "server", 0, "", ""}},
        UrlCase{"ftp://server/", {"ftp", "", "", "server", 0, "", ""}},
        UrlCase{"//server/a", {"", "", "", "server", 0, "a", ""}},
        UrlCase{"x//server/a", {"", "", "", "server", 0, "a", ""}},
        UrlCase{"anything://server/a", {"anything", "", "", "server", 0, "a", ""}},
        UrlCase{"ftp://alice@server/a", {"ftp", "", "", "server", 0, "a", ""}},
        UrlCase{"ftp://:secret@server/a", {"ftp", "", "secret", "server", 0, "a", ""}},
        UrlCase{"ftp://u:p:q@server/a", {"ftp", "u", "p:q", "server", 0, "a", ""}},
        UrlCase{"ftp://u:p@ss@server/a", {"ftp", "u", "p@ss", "server", 0, "a", ""}},
        UrlCase{"ftp://u:p@ss@x@server/a", {"ftp", "u", "p@ss", "x@server", 0, "a", ""}},
        UrlCase{"ftp://u:p@server:2121", {"ftp", "u", "p", "server", 2121, "", ""}},
        UrlCase{"ftp://server:21x/a", {"ftp", "", "", "server", 21, "a", ""}},
        UrlCase{"ftp://server:x/a", {"ftp", "", "", "server", 0, "a", ""}},
        UrlCase{"ftp://server: +2121/a", {"ftp", "", "", "server", 2121, "a", ""}},
        UrlCase{"ftp://server:-5/a", {"ftp", "", "", "server", -5, "a", ""}},
        UrlCase{"ftp://server:99999999999/a", {"ftp", "", "", "server", 2147483647, "a", ""}},
        UrlCase{"server/a:b/c", {"", "", "", "server/a", 0, "c", ""}},
        UrlCase{"ftp://server/pub/x@y", {"ftp", "", "", "y", 0, "", ""}},
        UrlCase{"ftp://server/a%20b", {"ftp", "", "", "server", 0, "a%20b", ""}},
        UrlCase{"ftp://server/?q", {"ftp", "", "", "server", 0, "", "?q"}},
        UrlCase{"ftp://server/a?b?c", {"ftp", "", "", "server", 0, "a", "?b?c"}},
        UrlCase{"ftp://server/d\xC3\xA9j\xC3\xA0",
                {"ftp", "", "", "server", 0, "d\xC3\xA9j\xC3\xA0", ""}},
        UrlCase{"", {"", "", "", "", 0, "", ""}}),
    [](const auto& info) { return kivo::test::pathCaseName(info.param.url); });

// "ftps://" is implicit TLS, on port 990 unless the URL names one; every other scheme (or none)
// is plain FTP on the URL's port (0: Login's 21).
TEST(UrlTls, FtpsMeansImplicitTlsOnItsOwnPort) {
  struct Case {
    const char* url;
    bool implicitTls;
    int32_t port;
  };
  for (const Case& c : {Case{"ftps://u:p@h/f", true, 990}, Case{"FTPS://h:2990/f", true, 2990},
                        Case{"FtPs://h", true, 990}, Case{"ftp://h/f", false, 0},
                        Case{"ftp://h:2121/f", false, 2121}, Case{"h/f", false, 0},
                        Case{"ftpsx://h/f", false, 0}, Case{"sftp://h/f", false, 0}}) {
    const UrlParts parts = splitUrl(c.url);
    EXPECT_EQ(namesImplicitTls(parts), c.implicitTls) << c.url;
    EXPECT_EQ(loginPort(parts), c.port) << c.url;
  }
}

} // namespace
} // namespace kivo::multi
