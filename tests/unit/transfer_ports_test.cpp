// The active-mode port range and the PORT argument.
#include "transfer/DataPortRange.h"
#include "transfer/Representation.h"

#include "support/CaseNames.h"

#include <kivoftp/Constants.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace kivo::transfer {
namespace {

struct RangeCase {
  const char* text;
  int32_t low;
  int32_t high;
};

class LocalDataPortText : public testing::TestWithParam<RangeCase> {};

TEST_P(LocalDataPortText, ParsesToRange) {
  const DataPortRange range = DataPortRange::parse(GetParam().text);
  EXPECT_EQ(range.low, GetParam().low);
  EXPECT_EQ(range.high, GetParam().high);
  EXPECT_EQ(range.next, GetParam().low);
}

INSTANTIATE_TEST_SUITE_P(Texts, LocalDataPortText,
                         testing::Values(RangeCase{"", 0, 0}, RangeCase{"0", 0, 0},
                                         RangeCase{"500", 500, 500}, RangeCase{"500:510", 500, 510},
                                         RangeCase{"510:500", 510, 510},
                                         RangeCase{"700:10", 700, 700},
                                         RangeCase{"  +600x:602y", 600, 602},
                                         RangeCase{"600:", 600, 600}, RangeCase{":600", 0, 600},
                                         RangeCase{"ports", 0, 0}, RangeCase{"-5:3", -5, 3},
                                         RangeCase{"99999999999:1", 2147483647, 2147483647}),
                         [](const auto& info) {
                           std::string spelled;
                           for (char c : std::string_view(info.param.text))
                             spelled += c == ':' ? std::string(" colon ") : std::string(1, c);
                           return test::caseName(spelled);
                         });

TEST(DataPortStepping, WalksTheRangeAndWraps) {
  const DataPortRange range = DataPortRange::parse("600:602");
  std::vector<int32_t> visited;
  int32_t port = range.next;
  for (int i = 0; i < 4; ++i) {
    visited.push_back(port);
    port = range.after(port);
  }
  EXPECT_EQ(visited, (std::vector<int32_t>{600, 601, 602, 600}));
}

TEST(DataPortStepping, SinglePortAndAnyPortStayPut) {
  EXPECT_EQ(DataPortRange::parse("700:10").after(700), 700);
  EXPECT_EQ(DataPortRange::parse("").after(0), 0);
  EXPECT_EQ(DataPortRange::parse("600:602").after(9000), 600);
  EXPECT_EQ(DataPortRange::parse("2147483647").after(2147483647), 2147483647);
}

TEST(PortArgument, SplitsAddressAndPort) {
  EXPECT_EQ(buildPortArgument("192.168.0.10", 777), "192,168,0,10,3,9");
  EXPECT_EQ(buildPortArgument("127.0.0.1", 256), "127,0,0,1,1,0");
  EXPECT_EQ(buildPortArgument("0.0.0.0", 65535), "0,0,0,0,255,255");
}

TEST(PortArgument, RejectsWhatIsNotDottedIpv4) {
  EXPECT_FALSE(buildPortArgument("::1", 21));
  EXPECT_FALSE(buildPortArgument("", 21));
  EXPECT_FALSE(buildPortArgument("127.0.0.1\r\nDELE x", 21));
  EXPECT_FALSE(buildPortArgument(std::string(300, '1'), 21));
  EXPECT_FALSE(buildPortArgument("127.0.0.1", 65536));
  EXPECT_FALSE(buildPortArgument("127.0.0.1", -1));
}

TEST(RepresentationPrelude, ArgumentsOfEachValue) {
  const char* types[] = {"A", "I", "E", "I"};
  const char* structures[] = {"F", "R", "P"};
  const char* modes[] = {"S", "B", "C"};
  for (int32_t v = 0; v < 4; ++v)
    EXPECT_STREQ(typeArgument(v), types[v]);
  for (int32_t v = 0; v < 3; ++v)
    EXPECT_STREQ(structureArgument(v), structures[v]);
  for (int32_t v = 0; v < 3; ++v)
    EXPECT_STREQ(modeArgument(v), modes[v]);
  EXPECT_EQ(typeArgument(4), nullptr);
  EXPECT_EQ(typeArgument(-1), nullptr);
  EXPECT_EQ(structureArgument(3), nullptr);
  EXPECT_EQ(modeArgument(3), nullptr);
}

} // namespace
} // namespace kivo::transfer
