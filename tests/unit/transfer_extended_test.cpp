// The extended data-port commands: the port of a 229 reply and the EPRT argument.
#include "transfer/ExtendedDataPort.h"

#include "support/CaseNames.h"

#include <kivoftp/Constants.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kivo::transfer {
namespace {

struct PortCase {
  const char* text;
  int32_t port;
};

class ExtendedPassiveAccepted : public testing::TestWithParam<PortCase> {};

TEST_P(ExtendedPassiveAccepted, YieldsThePort) {
  int32_t port = 0;
  ASSERT_EQ(parseExtendedPassiveReply(GetParam().text, &port), kOk);
  EXPECT_EQ(port, GetParam().port);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ExtendedPassiveAccepted,
    testing::Values(PortCase{"229 Entering Extended Passive Mode (|||6446|)", 6446},
                    PortCase{"229 Extended Passive mode OK (|||25534|)\r\n", 25534},
                    PortCase{"229 (!!!1!)", 1}, PortCase{"229 (~~~65535~)", 65535},
                    PortCase{"229 (###00021#)", 21}, PortCase{"229 ok (|||2121|) (|||1|)", 2121},
                    PortCase{"229 (|||3000|) trailing text", 3000}),
    [](const auto& info) { return test::caseName(info.param.text); });

struct RejectedCase {
  const char* name;
  const char* text;
};

class ExtendedPassiveRejected : public testing::TestWithParam<RejectedCase> {};

TEST_P(ExtendedPassiveRejected, FailsWithProtocolError) {
  int32_t port = 42;
  EXPECT_EQ(parseExtendedPassiveReply(GetParam().text, &port), makeError(mrProtocol));
  EXPECT_EQ(port, 42) << "nothing is written on failure";
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ExtendedPassiveRejected,
    testing::Values(RejectedCase{"noParentheses", "229 Entering Extended Passive Mode |||6446|"},
                    RejectedCase{"noDelimiters", "229 Entering Extended Passive Mode (6446)"},
                    RejectedCase{"twoDelimiters", "229 (||6446|)"},
                    RejectedCase{"mixedDelimiters", "229 (|!|6446|)"},
                    RejectedCase{"lastDelimiterDiffers", "229 (|||6446!)"},
                    RejectedCase{"noClosing", "229 (|||6446|"},
                    RejectedCase{"noPort", "229 (||||)"}, RejectedCase{"portZero", "229 (|||0|)"},
                    RejectedCase{"portOver65535", "229 (|||65536|)"},
                    RejectedCase{"sixDigits", "229 (|||100000|)"},
                    RejectedCase{"sign", "229 (|||+21|)"}, RejectedCase{"blank", "229 (||| 21|)"},
                    RejectedCase{"addressGiven", "229 (|1|10.0.0.1|21|)"},
                    RejectedCase{"digitDelimiter", "229 (777217)"},
                    RejectedCase{"spaceDelimiter", "229 (   21 )"},
                    RejectedCase{"controlDelimiter", "229 (\x01\x01\x01"
                                                     "21\x01)"},
                    RejectedCase{"highDelimiter", "229 (\x7f\x7f\x7f"
                                                  "21\x7f)"},
                    RejectedCase{"firstParenthesisIsNoEndpoint", "229 (ok) (|||21|)"},
                    RejectedCase{"empty", ""}),
    [](const auto& info) { return std::string(info.param.name); });

struct ArgumentCase {
  const char* address;
  int32_t port;
  std::optional<std::string> argument;
};

class ExtendedPortArgument : public testing::TestWithParam<ArgumentCase> {};

TEST_P(ExtendedPortArgument, NamesTheFamilyTheAddressAndThePort) {
  EXPECT_EQ(buildExtendedPortArgument(GetParam().address, GetParam().port), GetParam().argument);
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, ExtendedPortArgument,
    testing::Values(ArgumentCase{"132.235.1.2", 6275, "|1|132.235.1.2|6275|"},
                    ArgumentCase{"::1", 2121, "|2|::1|2121|"},
                    ArgumentCase{"1080::8:800:200C:417A", 5282, "|2|1080::8:800:200c:417a|5282|"},
                    ArgumentCase{"fe80::1%1", 21, "|2|fe80::1|21|"},
                    ArgumentCase{"::ffff:10.0.0.7", 1025, "|1|10.0.0.7|1025|"},
                    ArgumentCase{"127.0.0.1", 65535, "|1|127.0.0.1|65535|"},
                    ArgumentCase{"127.0.0.1", 0, std::nullopt},
                    ArgumentCase{"127.0.0.1", 65536, std::nullopt},
                    ArgumentCase{"localhost", 21, std::nullopt},
                    ArgumentCase{"127.1", 21, std::nullopt}, ArgumentCase{"", 21, std::nullopt},
                    ArgumentCase{"1.2.3.4|5", 21, std::nullopt}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

} // namespace
} // namespace kivo::transfer
