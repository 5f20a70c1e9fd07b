// Reading data endpoints and sizes from the replies of a transfer.
#include "transfer/PassiveReply.h"
#include "transfer/ReplySizes.h"

#include "support/CaseNames.h"

#include <kivoftp/Constants.h>

#include <gtest/gtest.h>

#include <string>

namespace kivo::transfer {
namespace {

struct PassiveCase {
  const char* text;
  const char* host;
  int32_t port;
};

class PassiveReplyAccepted : public testing::TestWithParam<PassiveCase> {};

TEST_P(PassiveReplyAccepted, YieldsHostAndPort) {
  PassiveEndpoint endpoint;
  ASSERT_EQ(parsePassiveReply(GetParam().text, &endpoint), kOk);
  EXPECT_EQ(endpoint.host, GetParam().host);
  EXPECT_EQ(endpoint.port, GetParam().port);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, PassiveReplyAccepted,
    testing::Values(PassiveCase{"227 Entering Passive Mode (10,0,0,5,3,9).", "10.0.0.5", 777},
                    PassiveCase{"227 =(127,0,0,1,255,255)\r\n", "127.0.0.1", 65535},
                    PassiveCase{"227 (0,0,0,0,0,1)", "0.0.0.0", 1},
                    PassiveCase{"227 ( 192, 168 ,1,2,4 , 1 )", "192.168.1.2", 1025},
                    PassiveCase{"227 (010,001,0,7,1,0) then (1,2,3,4,5,6)", "10.1.0.7", 256}),
    [](const auto& info) { return test::caseName(info.param.text); });

struct RejectedCase {
  const char* name;
  const char* text;
};

class PassiveReplyRejected : public testing::TestWithParam<RejectedCase> {};

TEST_P(PassiveReplyRejected, FailsWithProtocolError) {
  PassiveEndpoint endpoint{"unchanged", 42};
  EXPECT_EQ(parsePassiveReply(GetParam().text, &endpoint), makeError(mrProtocol));
  EXPECT_EQ(endpoint.host, "unchanged");
  EXPECT_EQ(endpoint.port, 42);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, PassiveReplyRejected,
    testing::Values(RejectedCase{"noOpening", "227 Entering Passive Mode 10,0,0,5,3,9"},
                    RejectedCase{"noClosing", "227 Entering Passive Mode (10,0,0,5,3,9"},
                    RejectedCase{"closingOnly", "227 Entering Passive Mode 10,0,0,5,3,9)"},
                    RejectedCase{"closingBeforeOpening", "227 ) (10,0,0,5,3,9)"},
                    RejectedCase{"fiveFields", "227 (10,0,0,5,3)"},
                    RejectedCase{"sevenFields", "227 (10,0,0,5,3,9,1)"},
                    RejectedCase{"hostFieldAbove255", "227 (10,0,0,256,3,9)"},
                    RejectedCase{"portHighAbove255", "227 (10,0,0,5,256,9)"},
                    RejectedCase{"portLowAbove255", "227 (10,0,0,5,3,256)"},
                    RejectedCase{"negativeField", "227 (10,0,0,5,-3,9)"},
                    RejectedCase{"letterField", "227 (10,0,x,5,3,9)"},
                    RejectedCase{"emptyField", "227 (10,0,,5,3,9)"},
                    RejectedCase{"emptyLastField", "227 (10,0,0,5,3,)"},
                    RejectedCase{"blankInsideField", "227 (10,0,0,5,3,9 9)"},
                    RejectedCase{"fourDigitField", "227 (1000,0,0,5,3,9)"},
                    RejectedCase{"emptyParentheses", "227 ()"}, RejectedCase{"emptyText", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PassiveReply, TextCutBeforeTheClosingParenthesisIsNotReadPastItsEnd) {
  const std::string buffer = "227 (1,2,3,4,5,6)";
  PassiveEndpoint endpoint;
  EXPECT_EQ(parsePassiveReply(std::string_view(buffer).substr(0, 12), &endpoint),
            makeError(mrProtocol));
}

TEST(PassiveHost, OtherHostsThanThePeerAreReplacedUnlessAskedFor) {
  EXPECT_EQ(choosePassiveHost("10.0.0.5", "10.0.0.5", false, false), "10.0.0.5");
  EXPECT_EQ(choosePassiveHost("10.9.9.9", "10.0.0.5", false, false), "10.0.0.5");
  EXPECT_EQ(choosePassiveHost("10.9.9.9", "10.0.0.5", false, true), "10.9.9.9");
  EXPECT_EQ(choosePassiveHost("10.9.9.9", "10.0.0.5", true, true), "10.0.0.5");
  EXPECT_EQ(choosePassiveHost("10.0.0.5", "10.0.0.5", true, false), "10.0.0.5");
}

struct SizeCase {
  const char* text;
  int64_t size;
};

class OpeningReplySize : public testing::TestWithParam<SizeCase> {};

TEST_P(OpeningReplySize, ReadsTheCountAfterTheParenthesis) {
  EXPECT_EQ(sizeFromOpeningReply(GetParam().text), GetParam().size);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, OpeningReplySize,
    testing::Values(SizeCase{"150 Opening BINARY mode data connection for a.bin (100000 bytes).",
                             100000},
                    SizeCase{"150 Opening data connection for big (6442450944 bytes)", 6442450944},
                    SizeCase{"150 Opening data connection (+77 bytes)", 77},
                    SizeCase{"150 Opening data connection ( 77 bytes)", 0},
                    SizeCase{"150 Opening data connection (12abc bytes)", 12},
                    SizeCase{"150 Opening data connection for a.bin", 0},
                    SizeCase{"150 Opening (100000", 0}, SizeCase{"150 (x bytes)", 0},
                    SizeCase{"150 Opening (-5 bytes)", 0},
                    SizeCase{"150 Opening (9223372036854775807 bytes)", INT64_MAX},
                    SizeCase{"150 Opening (9223372036854775808 bytes)", 0},
                    SizeCase{"150 Opening (99999999999999999999999 bytes)", 0}),
    [](const auto& info) { return test::caseName(info.param.text); });

class SizeReplySize : public testing::TestWithParam<SizeCase> {};

TEST_P(SizeReplySize, ReadsTheNumberAfterTheCode) {
  EXPECT_EQ(sizeFromSizeReply(GetParam().text), GetParam().size);
}

INSTANTIATE_TEST_SUITE_P(Texts, SizeReplySize,
                         testing::Values(SizeCase{"213 1234\r\n", 1234}, SizeCase{"213 1234", 1234},
                                         SizeCase{"213 4294967396\r\n", 4294967396},
                                         SizeCase{"213 -1\r\n", 0}, SizeCase{"213 \r\n", 0},
                                         SizeCase{"213", 0}, SizeCase{"", 0},
                                         SizeCase{"213 18446744073709551617\r\n", 0}),
                         [](const auto& info) { return test::caseName(info.param.text); });

} // namespace
} // namespace kivo::transfer
