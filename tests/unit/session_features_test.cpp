// The FEAT reply as a set of features: the framing lines, feature names in any case, their
// parameters, servers that prefix the lines with "211-", and the facts MLST offers.
#include "session/Features.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace kivo::session {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

Pairs pairsOf(const FeatureSet& set) {
  Pairs pairs;
  for (const Feature& feature : set.all())
    pairs.emplace_back(feature.name, feature.parameters);
  return pairs;
}

struct ReplyCase {
  const char* name;
  const char* reply;
  Pairs features;
};

class FeatReplies : public testing::TestWithParam<ReplyCase> {};

TEST_P(FeatReplies, GiveTheFeatureLinesBetweenTheFraming) {
  EXPECT_EQ(pairsOf(FeatureSet::parse(GetParam().reply)), GetParam().features);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, FeatReplies,
    testing::Values(
        ReplyCase{"rfc2389Example",
                  "211-Extensions supported:\r\n MLST size*;create;modify*;perm;media-type\r\n"
                  " SIZE\r\n COMPRESSION\r\n MDTM\r\n211 END\r\n",
                  {{"MLST", "size*;create;modify*;perm;media-type"},
                   {"SIZE", ""},
                   {"COMPRESSION", ""},
                   {"MDTM", ""}}},
        ReplyCase{"pureFtpdStyle",
                  "211-Extensions supported:\r\n EPRT\r\n IDLE\r\n MDTM\r\n SIZE\r\n"
                  " MFMT\r\n REST STREAM\r\n"
                  " MLST type*;size*;sizd*;modify*;UNIX.mode*;UNIX.uid*;UNIX.gid*;unique*;\r\n"
                  " MLSD\r\n AUTH TLS\r\n PBSZ\r\n PROT\r\n UTF8\r\n TVFS\r\n ESTA\r\n PASV\r\n"
                  " EPSV\r\n ESTP\r\n211 End.\r\n",
                  {{"EPRT", ""},
                   {"IDLE", ""},
                   {"MDTM", ""},
                   {"SIZE", ""},
                   {"MFMT", ""},
                   {"REST", "STREAM"},
                   {"MLST", "type*;size*;sizd*;modify*;UNIX.mode*;UNIX.uid*;UNIX.gid*;unique*;"},
                   {"MLSD", ""},
                   {"AUTH", "TLS"},
                   {"PBSZ", ""},
                   {"PROT", ""},
                   {"UTF8", ""},
                   {"TVFS", ""},
                   {"ESTA", ""},
                   {"PASV", ""},
                   {"EPSV", ""},
                   {"ESTP", ""}}},
        ReplyCase{"lowerCaseNames",
                  "211-Features:\r\n utf8\r\n Mdtm\r\n211 End\r\n",
                  {{"UTF8", ""}, {"MDTM", ""}}},
        ReplyCase{"codePrefixedLines",
                  "211-Features:\r\n211-MDTM\r\n211-SIZE\r\n211 End\r\n",
                  {{"MDTM", ""}, {"SIZE", ""}}},
        ReplyCase{"extraBlanksAndTabs",
                  "211-Features:\r\n   LANG  EN*;FR \r\n\tSIZE\r\n \r\n211 End\r\n",
                  {{"LANG", "EN*;FR"}, {"SIZE", ""}}},
        ReplyCase{"bareLineFeeds", "211-Features:\n SIZE\n211 End\n", {{"SIZE", ""}}},
        ReplyCase{"noFeatures", "211 No features\r\n", {}},
        ReplyCase{"onlyFraming", "211-Features:\r\n211 End\r\n", {}},
        ReplyCase{"refused", "500 FEAT not understood\r\n", {}}, ReplyCase{"empty", "", {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FeatureSet, FindsFeaturesInAnyCaseAndGivesTheFirstParameters) {
  const FeatureSet set =
      FeatureSet::parse("211-Features:\r\n AUTH TLS\r\n AUTH SSL\r\n UTF8\r\n211 End\r\n");
  EXPECT_TRUE(set.has("utf8"));
  EXPECT_TRUE(set.has("Auth"));
  EXPECT_FALSE(set.has("MLSD"));
  EXPECT_FALSE(set.has("UTF"));
  EXPECT_EQ(set.parameters("auth"), "TLS");
  EXPECT_EQ(set.parameters("UTF8"), "");
  EXPECT_EQ(set.parameters("MLSD"), "");
  EXPECT_FALSE(set.empty());
  EXPECT_TRUE(FeatureSet::parse("211 none\r\n").empty());
}

TEST(MachineFactOffers, NameEachFactAndWhetherItIsShownByDefault) {
  const std::vector<MachineFactOffer> offers =
      machineFactOffers("size*;create;modify*; perm ;media-type;;UNIX.mode*");
  std::vector<std::pair<std::string, bool>> got;
  for (const MachineFactOffer& offer : offers)
    got.emplace_back(offer.name, offer.enabled);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, bool>>{{"size", true},
                                                            {"create", false},
                                                            {"modify", true},
                                                            {"perm", false},
                                                            {"media-type", false},
                                                            {"UNIX.mode", true}}));
  EXPECT_TRUE(machineFactOffers("").empty());
}

} // namespace
} // namespace kivo::session
