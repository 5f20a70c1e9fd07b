// The kivoftp tool's netrc reader and its choice of login.
#include "Credentials.h"
#include "Netrc.h"

#include "support/CaseNames.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

namespace kivoftp {
namespace {

const char* kNetrc = R"(# comment-like words are tokens too, so keep them out of entries
machine ftp.example.org login alice password "s3cret pw" account acct1
machine other.example.org
  login bob
  password b\"ob
macdef init
cd pub
machine hidden.example.org login mallory password fromMacro

default login anonymous password guest@
machine late.example.org login carol password c
)";

struct NetrcCase {
  std::string host;
  std::optional<NetrcEntry> expected;
};

class NetrcLookup : public testing::TestWithParam<NetrcCase> {};

TEST_P(NetrcLookup, FindsTheMachineElseTheDefault) {
  auto entry = findNetrcEntry(kNetrc, GetParam().host);
  ASSERT_EQ(entry.has_value(), GetParam().expected.has_value());
  if (!entry) return;
  EXPECT_EQ(entry->login, GetParam().expected->login);
  EXPECT_EQ(entry->password, GetParam().expected->password);
  EXPECT_EQ(entry->account, GetParam().expected->account);
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, NetrcLookup,
    testing::Values(NetrcCase{"ftp.example.org", NetrcEntry{"alice", "s3cret pw", "acct1"}},
                    NetrcCase{"FTP.Example.ORG", NetrcEntry{"alice", "s3cret pw", "acct1"}},
                    NetrcCase{"other.example.org", NetrcEntry{"bob", "b\"ob", ""}},
                    NetrcCase{"hidden.example.org", NetrcEntry{"anonymous", "guest@", ""}},
                    NetrcCase{"late.example.org", NetrcEntry{"carol", "c", ""}},
                    NetrcCase{"unknown.example.org", NetrcEntry{"anonymous", "guest@", ""}}),
    [](const auto& info) { return kivo::test::caseName(info.param.host); });

TEST(NetrcLookup, GivesNothingWithoutMachineOrDefault) {
  EXPECT_FALSE(findNetrcEntry("machine a login x password y", "b"));
  EXPECT_FALSE(findNetrcEntry("", "b"));
  EXPECT_FALSE(findNetrcEntry("machine", "b"));
}

struct LineEndCase {
  std::string text;
  std::string password;
  std::string account;
};

class NetrcLineEnds : public testing::TestWithParam<LineEndCase> {};

// An open quote, an escaped line end or a NUL ends the token there, so no field carries a
// CR, LF or NUL towards the PASS command.
TEST_P(NetrcLineEnds, NoTokenSpansALineEndOrNul) {
  auto entry = findNetrcEntry(GetParam().text, "h");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->login, "u");
  EXPECT_EQ(entry->password, GetParam().password);
  EXPECT_EQ(entry->account, GetParam().account);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, NetrcLineEnds,
    testing::Values(LineEndCase{"machine h login u password \"open quote\naccount a\n",
                                "open quote", "a"},
                    LineEndCase{"machine h login u password \"cr\r\naccount a", "cr", "a"},
                    LineEndCase{"machine h login u password end\\\naccount a", "end\\", "a"},
                    LineEndCase{"machine h login u password \"q\\\r\naccount a", "q\\", "a"},
                    LineEndCase{std::string("machine h login u password nul") + '\0' + "account a",
                                "nul", "a"}),
    [](const auto& info) { return kivo::test::caseName(info.param.text); });

FtpUrl urlWith(std::optional<std::string> user, std::optional<std::string> password) {
  FtpUrl url;
  url.host = "h";
  url.user = std::move(user);
  url.password = std::move(password);
  return url;
}

struct ChoiceCase {
  const char* name;
  FtpUrl url;
  CredentialSources sources;
  Credentials expected;
};

class CredentialChoice : public testing::TestWithParam<ChoiceCase> {};

TEST_P(CredentialChoice, FollowsThePrecedence) {
  auto chosen = chooseCredentials(GetParam().url, GetParam().sources);
  EXPECT_EQ(chosen.user, GetParam().expected.user);
  EXPECT_EQ(chosen.password, GetParam().expected.password);
  EXPECT_EQ(chosen.account, GetParam().expected.account);
  EXPECT_EQ(chosen.needsPrompt, GetParam().expected.needsPrompt);
}

const NetrcEntry kAliceEntry{"alice", "netrc-pw", "acct"};

INSTANTIATE_TEST_SUITE_P(
    Sources, CredentialChoice,
    testing::Values(ChoiceCase{"Anonymous",
                               urlWith(std::nullopt, std::nullopt),
                               {},
                               {"anonymous", "anonuser@", "", false}},
                    ChoiceCase{"EmptyUrlUserIsAnonymous",
                               urlWith("", std::nullopt),
                               {},
                               {"anonymous", "anonuser@", "", false}},
                    ChoiceCase{"UrlUserAndPassword", urlWith("u", "p"), {}, {"u", "p", "", false}},
                    ChoiceCase{
                        "UrlEmptyPasswordIsAPassword", urlWith("u", ""), {}, {"u", "", "", false}},
                    ChoiceCase{"NamedUserWithoutPasswordIsPrompted",
                               urlWith("u", std::nullopt),
                               {},
                               {"u", "", "", true}},
                    ChoiceCase{"OptionUserBeatsUrlUser",
                               urlWith("u", std::nullopt),
                               {"opt", "file-pw", std::nullopt},
                               {"opt", "file-pw", "", false}},
                    ChoiceCase{"UrlPasswordBeatsFile",
                               urlWith("u", "url-pw"),
                               {std::nullopt, "file-pw", kAliceEntry},
                               {"u", "url-pw", "", false}},
                    ChoiceCase{"NetrcGivesUserPasswordAccount",
                               urlWith(std::nullopt, std::nullopt),
                               {std::nullopt, std::nullopt, kAliceEntry},
                               {"alice", "netrc-pw", "acct", false}},
                    ChoiceCase{"NetrcPasswordOnlyForItsOwnLogin",
                               urlWith("bob", std::nullopt),
                               {std::nullopt, std::nullopt, kAliceEntry},
                               {"bob", "", "", true}},
                    ChoiceCase{"NetrcWithoutLoginFitsAnyUser",
                               urlWith("bob", std::nullopt),
                               {std::nullopt, std::nullopt, NetrcEntry{"", "any", ""}},
                               {"bob", "any", "", false}},
                    ChoiceCase{"FileBeatsTheSite",
                               urlWith("u", std::nullopt),
                               {std::nullopt, "file-pw", std::nullopt, "site-pw"},
                               {"u", "file-pw", "", false}},
                    ChoiceCase{"UrlBeatsTheSite",
                               urlWith("u", "url-pw"),
                               {std::nullopt, std::nullopt, std::nullopt, "site-pw"},
                               {"u", "url-pw", "", false}},
                    ChoiceCase{"SiteBeatsNetrc",
                               urlWith(std::nullopt, std::nullopt),
                               {std::nullopt, std::nullopt, kAliceEntry, "site-pw"},
                               {"alice", "site-pw", "acct", false}},
                    ChoiceCase{"FileBeatsNetrc",
                               urlWith(std::nullopt, std::nullopt),
                               {std::nullopt, "file-pw", kAliceEntry},
                               {"alice", "file-pw", "acct", false}}),
    [](const testing::TestParamInfo<ChoiceCase>& info) { return std::string(info.param.name); });

TEST(PasswordFile, GivesTheFirstLineWithoutItsLineEnd) {
  std::string path = testing::TempDir() + "kivoftp-password-file";
  {
    std::ofstream file(path, std::ios::binary);
    file << "pa ss\r\nsecond line\n";
  }
  auto password = readPasswordFile(path);
  std::remove(path.c_str());
  ASSERT_TRUE(password) << password.error();
  EXPECT_EQ(*password, "pa ss");
}

TEST(PasswordFile, FailsForAMissingFile) {
  auto password = readPasswordFile(testing::TempDir() + "kivoftp-no-such-file");
  EXPECT_FALSE(password);
  EXPECT_NE(password.error().find("kivoftp-no-such-file"), std::string::npos);
}

} // namespace
} // namespace kivoftp
