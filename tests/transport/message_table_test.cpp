// The message table: message numbers of the error codes and the texts behind them.
#include "transport/MessageTable.h"

#include <kivoftp/Constants.h>

#include <gtest/gtest.h>

#include <string>

namespace kivo::transport {
namespace {

struct NumberCase {
  int32_t code;
  int32_t number;
};

class MessageNumbers : public ::testing::TestWithParam<NumberCase> {};

TEST_P(MessageNumbers, FollowTheCodeTable) {
  EXPECT_EQ(messageNumber(GetParam().code), GetParam().number);
}

INSTANTIATE_TEST_SUITE_P(
    Codes, MessageNumbers,
    ::testing::Values(NumberCase{mrOk, 0}, NumberCase{mrNoAccess, 552},
                      NumberCase{mrOptionNotSupported, 536}, NumberCase{mrAddressInUse, 513},
                      NumberCase{mrConnectionReset, 519}, NumberCase{mrNotConnected, 521},
                      NumberCase{mrTimeout, 522}, NumberCase{mrConnectionRefused, 523},
                      NumberCase{mrHostUnreachable, 553}, NumberCase{mrHostNotFound, 525},
                      NumberCase{mrNoRecovery, 532}, NumberCase{mrNoData, 527},
                      NumberCase{mrProtocol, 534}, NumberCase{mrAbort, 533},
                      NumberCase{mrInvalidParam3, 531}, NumberCase{mrInvalidParam4, 541},
                      NumberCase{mrHttpInvalidUrl, 528}, NumberCase{mrBlocked, 512},
                      NumberCase{mrFormatError, 128}, NumberCase{mrOperationRefused, 124},
                      NumberCase{mrNoSecurity, 555}, NumberCase{mrSocks4NoAcceptableMethods, 556},
                      NumberCase{mrSocks5AuthFailed, 565}, NumberCase{mrSocks4DifferentUserID, 568},
                      NumberCase{mrHeader, 528}, NumberCase{zipError, 528}, NumberCase{1, 528},
                      NumberCase{99999, 528}),
    [](const auto& info) {
      return "code" + std::to_string(info.param.code) + "_message" +
             std::to_string(info.param.number);
    });

TEST(MessageTexts, OpeningsOfTheSocketMessages) {
  struct TextCase {
    int32_t code;
    const char* opening;
  };
  const TextCase cases[] = {
      {mrBlocked, "A method is currently blocking the thread. Some Marlet methods are not "
                  "reentrant."},
      {mrAddressInUse, "Connect method failed. Only one usage of each socket address "
                       "(protocol/IP address/port) is normally permitted."},
      {mrConnectionReset, "The virtual circuit was reset by the remote side executing a "
                          "\"hard\" or \"abortive\" close."},
      {mrTimeout, "The connection has been dropped because of a network failure or because the "
                  "peer system failed to respond. Also caused when Connect, Send, Receive, Fill "
                  "or Close  methods are used"},
      {mrHostNotFound, "Connect method failed. No such host is known."},
      {mrError, "Miscellaneous error."},
      {mrProtocol, "A error occured in the protocol."},
      {mrFile, "An error occured while performing a File I/O operation."},
      {mrAbort, "Operation aborted by user."},
  };
  for (const TextCase& c : cases) {
    auto text = messageText(c.code);
    ASSERT_TRUE(text.has_value()) << c.code;
    EXPECT_EQ(text->rfind(c.opening, 0), 0u) << c.code << ": " << *text;
  }
  EXPECT_NE(messageText(mrConnectionReset)
                ->find("Marlet closes the connection when this error "
                       "is encountered."),
            std::string::npos);
}

TEST(MessageTexts, EveryCodeOfTheEnumerationHasAText) {
  for (int32_t code :
       {mrNoAccess, mrNetworkDown, mrNoBufferSpace, mrNotInitialized, mrTryAgain, mrInvalidParam1,
        mrInvalidProperty, mrAuthentication, mrConnected, mrServerError, mrNotFound,
        mrNotImplemented, mrNoCertificate, mrInvalidMailAddress, mrSocks5ServerFailure,
        mrSocks5TTLExpired, mrSocks4RequestRejected, mrSocks4NoIdentd, zipError}) {
    auto text = messageText(code);
    ASSERT_TRUE(text.has_value()) << code;
    EXPECT_FALSE(text->empty()) << code;
  }
  EXPECT_EQ(messageText(12101), messageText(mrError));
}

TEST(MessageTexts, CodeZeroAndUnknownNumbersHaveNoText) {
  EXPECT_FALSE(messageText(mrOk).has_value());
  EXPECT_FALSE(messageByNumber(0).has_value());
  EXPECT_FALSE(messageByNumber(600).has_value());
}

TEST(MessageTexts, AnAbsentTableGivesNoTextAtAll) {
  setMessageTableAvailable(false);
  bool anyText = messageText(mrTimeout).has_value() || messageByNumber(528).has_value();
  setMessageTableAvailable(true);
  EXPECT_FALSE(anyText);
  EXPECT_TRUE(messageText(mrTimeout).has_value());
}

} // namespace
} // namespace kivo::transport
