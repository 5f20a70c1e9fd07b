// The named sites of kivoftp's configuration file: the parser, which settings a command takes,
// and where the URL then leads.
#include "SiteConfig.h"

#include "Options.h"

#include "support/CaseNames.h"

#include <kivoftp/Constants.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace kivoftp {
namespace {

// Follows a named site from the text of the configuration to its effect on a command. The parser
// turns the text into sites whose settings remember their lines; the settings that suit a command
// are then placed as option words before the user's own, and the command-line parser reads the
// result. Host, port and user take another path and are applied to the URL. Refused texts form a
// table, and all texts are given inline, so no configuration file is read.
TEST(SiteConfig, ReadsSectionsOfSettings) {
  auto sites = parseSiteConfig("# my sites\n"
                               "\n"
                               "[backup]\r\n"
                               "  host = 192.0.2.7  \n"
                               "Port=2121\n"
                               "user = bob\n"
                               "; a comment\n"
                               "tls = explicit\n"
                               "active = yes\n"
                               "password-file = \" /run/pw with blanks \"\n"
                               "[ Photos ]\n"
                               "netrc = off\n");
  ASSERT_TRUE(sites) << sites.error();
  ASSERT_EQ(sites->size(), 2u);
  const Site& backup = sites->at(0);
  EXPECT_EQ(backup.name, "backup");
  // Lines count from 1, and comments and blank lines count too, so messages point at the right
  // place in the file.
  EXPECT_EQ(backup.line, 3);
  ASSERT_EQ(backup.settings.size(), 6u);
  EXPECT_EQ(backup.find("host")->value, "192.0.2.7");
  // The text spells this key Port; keys are found by their lower-case form.
  EXPECT_EQ(backup.find("port")->value, "2121");
  EXPECT_EQ(backup.find("port")->line, 5);
  // Quotes keep the blanks at both ends, which are trimmed from an unquoted value such as the host
  // above.
  EXPECT_EQ(backup.find("password-file")->value, " /run/pw with blanks ");
  EXPECT_EQ(backup.find("cert"), nullptr);
  // Site names match in any case. The result points into the list, so it is valid only as long as
  // the list lives unchanged.
  EXPECT_EQ(findSite(*sites, "PHOTOS"), &sites->at(1));
  EXPECT_EQ(findSite(*sites, "other"), nullptr);
}

TEST(SiteConfig, FileNamesStartingWithATildeAreInTheHomeDirectory) {
  const char* home = std::getenv("HOME");
  auto sites = parseSiteConfig("[s]\nca-file = ~/ca.pem\ncert = ~user/c.pem\n");
  ASSERT_TRUE(sites) << sites.error();
  // Only ~/ stands for the home directory. Without HOME the tilde is replaced by nothing, which
  // leaves /ca.pem.
  EXPECT_EQ(sites->at(0).find("ca-file")->value, std::string(home ? home : "") + "/ca.pem");
  // A tilde followed by a name is not expanded and stays as written.
  EXPECT_EQ(sites->at(0).find("cert")->value, "~user/c.pem");
}

struct BadConfig {
  std::string text;
  std::string error; ///< the beginning of the failure: the line, then what is wrong
};

class SiteConfigRefused : public testing::TestWithParam<BadConfig> {};

TEST_P(SiteConfigRefused, NamesTheLine) {
  auto sites = parseSiteConfig(GetParam().text);
  ASSERT_FALSE(sites);
  // Matches only at the start, so the line number has to open the message.
  EXPECT_EQ(sites.error().rfind(GetParam().error, 0), 0u) << sites.error();
}

// Site names that differ only in case clash, and the message gives the line of the first one.
// password and password-file exclude each other because both name the password. Bad values for
// port, tls and parallel are reported in the words of the option, after the line number. In the
// row with the escape character, the hex escape ends at the bracket, which is no hex digit.
INSTANTIATE_TEST_SUITE_P(
    Mistakes, SiteConfigRefused,
    testing::Values(BadConfig{"port = 21\n[s]\n", "1: a setting before the first [name]"},
                    BadConfig{"[s]\nhost example\n", "2: expected key = value"},
                    BadConfig{"[s\n", "1: a site is named as [name]"},
                    BadConfig{"[ ]\n", "1: [] needs a site name"},
                    BadConfig{"[s]\n[t]\n[S]\n", "3: [S] is named already on line 1"},
                    BadConfig{"[s]\n\n\nprot = p\n", "4: unknown key 'prot' (keys: host, port, "},
                    BadConfig{"[s]\ntimeout = 5\n", "2: unknown key 'timeout'"},
                    BadConfig{"[s]\npassword-file = f\npassword = hunter2\n",
                              "3: [s] names its password twice"},
                    BadConfig{"[s]\nport = 21\nport = 22\n", "3: port is set already on line 2"},
                    BadConfig{"[s]\nport =\n", "2: port needs a value"},
                    BadConfig{"[s]\nport = 70000\n", "2: --port needs a number from 1 to 65535"},
                    BadConfig{"[s]\ntls = ssl3\n", "2: --tls needs one of none, explicit"},
                    BadConfig{"[s]\nparallel = 99\n", "2: --parallel needs a number"},
                    BadConfig{"[s]\nactive = maybe\n", "2: active needs yes or no"},
                    BadConfig{"[s]\nhost = user@example\n", "2: host needs a host name"},
                    BadConfig{"[s]\nhost = a/b\n", "2: host needs a host name"},
                    BadConfig{"[s]\nuser = a\x1b[2Jb\n", "2: user holds a control character"},
                    BadConfig{"[s]\nkey = k.pem\n", "2: key names the private key of a cert"}),
    [](const auto& info) { return kivo::test::caseName(info.param.text); });

// The names of options the tool does not have are no keys; those it has are. host and
// password are keys of their own, retry and limit-rate are taken for the options of that name.
TEST(SiteConfig, KeysAreTheLongOptionsTheToolHas) {
  const std::vector<std::string> options = optionNames();
  const std::vector<std::string> ownKeys = {"host", "password", "retry", "limit-rate"};
  for (const std::string& key : siteKeys()) {
    // These are skipped because they need not exist as options; the next loop checks that they are
    // keys all the same.
    if (std::find(ownKeys.begin(), ownKeys.end(), key) != ownKeys.end()) continue;
    EXPECT_NE(std::find(options.begin(), options.end(), "--" + key), options.end()) << key;
  }
  for (const std::string& key : ownKeys)
    EXPECT_NE(std::find(siteKeys().begin(), siteKeys().end(), key), siteKeys().end()) << key;
  for (const char* key : {"port", "user", "password-file", "netrc", "tls", "ca-file", "cert", "key",
                          "active", "code-page", "parallel"})
    EXPECT_NE(std::find(siteKeys().begin(), siteKeys().end(), key), siteKeys().end()) << key;
}

// The password is the login's, never an option word; retry and limit-rate go to their options
// where the tool has them and are left out where it does not.
TEST(SiteConfig, ThePasswordStaysOutOfTheOptions) {
  auto sites = parseSiteConfig("[b]\npassword = \" se cret \"\nretry = 2\nlimit-rate = 1M\n");
  ASSERT_TRUE(sites) << sites.error();
  const Site& site = sites->at(0);
  EXPECT_EQ(site.find("password")->value, " se cret ");
  const std::vector<std::string> words = withSiteOptions(site, "get", {"get", "ftp://b/f"});
  // Looks for a part of the password without blanks, so it would also be noticed if it had been
  // split into several words.
  EXPECT_EQ(std::find_if(words.begin(), words.end(),
                         [](const std::string& w) { return w.find("cret") != std::string::npos; }),
            words.end());
  const std::vector<std::string> options = optionNames();
  for (const std::string key : {"retry", "limit-rate"}) {
    const bool has = std::find(options.begin(), options.end(), "--" + key) != options.end();
    const bool given = std::find_if(words.begin(), words.end(), [&](const std::string& w) {
                         // The equals sign belongs to the search, so --retry-delay is not mistaken
                         // for --retry.
                         return w.rfind("--" + key + "=", 0) == 0;
                       }) != words.end();
    EXPECT_EQ(given, has) << key;
  }
  EXPECT_TRUE(parseCommandLine(words)) << "what goes through parses";
}

TEST(SiteConfig, TheCommandLineComesAfterTheSiteAndWins) {
  auto sites = parseSiteConfig("[b]\nhost = 192.0.2.7\nport = 2121\nuser = bob\ntls = explicit\n"
                               "parallel = 4\nactive = yes\nnetrc = no\ncode-page = LATIN1\n");
  ASSERT_TRUE(sites) << sites.error();
  const Site& site = sites->at(0);
  const std::vector<std::string> ls = {"--code-page", "UTF-8", "ls", "ftp://b/photos"};
  // The site's words come first and the user's follow unchanged. Host, port and user are missing
  // from them because they reach the connection through the URL's target.
  EXPECT_EQ(withSiteOptions(site, "ls", ls),
            (std::vector<std::string>{"--tls=explicit", "--active", "--code-page=LATIN1",
                                      "--code-page", "UTF-8", "ls", "ftp://b/photos"}))
      << "parallel belongs to mget and mput; a flag that is off adds nothing";
  auto parsed = parseCommandLine(withSiteOptions(site, "ls", ls));
  ASSERT_TRUE(parsed) << parsed.error();
  // Both code pages are in the list, LATIN1 from the site and then UTF-8; the parser lets the
  // later one win, which is why the order matters.
  EXPECT_EQ(parsed->options.codePage, "UTF-8");
  EXPECT_EQ(parsed->options.tls, kivo::atExplicitNormal);
  EXPECT_TRUE(parsed->options.active);
  auto mget = parseCommandLine(withSiteOptions(site, "mget", {"mget", "ftp://b/", "*"}));
  ASSERT_TRUE(mget) << mget.error();
  EXPECT_EQ(mget->options.parallel, 4);

  FtpUrl plain;
  plain.host = "b";
  const FtpUrl target = siteTarget(site, plain);
  EXPECT_EQ(target.host, "192.0.2.7");
  EXPECT_EQ(target.port, 2121);
  EXPECT_EQ(target.user, "bob");
  FtpUrl named = plain;
  named.port = 21;
  // Tells a port written in the URL from the default. Without this mark, 21 would give way to the
  // site's 2121.
  named.namesPort = true;
  named.user = "alice";
  const FtpUrl own = siteTarget(site, named);
  EXPECT_EQ(own.port, 21) << "the URL's own port wins";
  EXPECT_EQ(own.user, "alice") << "and its own user";
  auto bare = parseSiteConfig("[ftp.example.org]\nuser = u\n");
  ASSERT_TRUE(bare);
  // Differs from the site's name in case, so the expected host shows that the name in the file
  // replaces the one in the URL.
  plain.host = "FTP.example.org";
  EXPECT_EQ(siteTarget(bare->at(0), plain).host, "ftp.example.org")
      << "a site without host is the host of its name";
}

} // namespace
} // namespace kivoftp
