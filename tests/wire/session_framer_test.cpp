// The reply framer on its own: whole replies, their codes and the limits, whatever the
// chunking.
#include "session/ReplyFramer.h"

#include <kivoftp/Constants.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kivo::session {
namespace {

struct Framed {
  Status status = 0;
  std::vector<std::string> replies;
  std::vector<int32_t> codes;
};

Framed frame(const std::vector<std::string>& chunks) {
  ReplyFramer framer;
  Framed out;
  for (const std::string& chunk : chunks) {
    out.status = framer.push(chunk);
    if (failed(out.status)) break;
  }
  ReplyFramer::Framed reply;
  while (framer.pop(&reply)) {
    out.replies.push_back(reply.bytes);
    out.codes.push_back(reply.code);
  }
  return out;
}

const std::string kGreeting = "220-Welcome\r\n"
                              "220-GlobalSCAPE Secure FTP Server\r\n"
                              "  text line 220-ish\r\n"
                              "220 ready\r\n"
                              "331 Password required\r\n";

TEST(ReplyFramer, FramesTheSameLinesAtEverySplitPoint) {
  const Framed whole = frame({kGreeting});
  ASSERT_EQ(whole.status, 0u);
  EXPECT_EQ(whole.codes, (std::vector<int32_t>{220, 331}));
  EXPECT_EQ(whole.replies, (std::vector<std::string>{kGreeting.substr(0, kGreeting.find("331")),
                                                     "331 Password required\r\n"}));
  for (size_t split = 0; split <= kGreeting.size(); ++split) {
    const Framed parts = frame({kGreeting.substr(0, split), kGreeting.substr(split)});
    ASSERT_EQ(parts.status, 0u) << "split at " << split;
    EXPECT_EQ(parts.replies, whole.replies) << "split at " << split;
    EXPECT_EQ(parts.codes, whole.codes) << "split at " << split;
  }
}

TEST(ReplyFramer, FramesByteByByte) {
  std::vector<std::string> bytes;
  for (char c : kGreeting)
    bytes.emplace_back(1, c);
  const Framed framed = frame(bytes);
  ASSERT_EQ(framed.status, 0u);
  std::string joined;
  for (const std::string& reply : framed.replies)
    joined += reply;
  EXPECT_EQ(joined, kGreeting);
  EXPECT_EQ(framed.codes, (std::vector<int32_t>{220, 331}));
}

struct CodeCase {
  const char* name;
  std::string reply;
  std::vector<int32_t> codes;
};

class ReplyCodes : public ::testing::TestWithParam<CodeCase> {};

TEST_P(ReplyCodes, EndsRepliesWhereTheFourthByteIsNotAHyphen) {
  const Framed framed = frame({GetParam().reply});
  ASSERT_EQ(framed.status, 0u);
  EXPECT_EQ(framed.codes, GetParam().codes);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ReplyCodes,
    ::testing::Values(
        CodeCase{"single", "200 Command okay\r\n", {200}}, CodeCase{"bareCode", "220\r\n", {220}},
        CodeCase{"lfOnly", "250 done\n", {250}},
        CodeCase{"multiLine", "211-Status\r\n text\r\n211 End\r\n", {211}},
        CodeCase{"embeddedCodeEndsEarly", "214-Help\r\n200 is a code\r\n214 End\r\n", {200, 214}},
        CodeCase{"indentedDigitsDoNot", "214-Help\r\n 200 x\r\n214 End\r\n", {214}},
        CodeCase{"shortDigitLineEnds", "214-Help\r\n12\r\n", {12}},
        CodeCase{"continuationHyphen", "230-a\r\n230-b\r\n230 c\r\n", {230}}),
    [](const auto& info) { return std::string(info.param.name); });

struct MalformedCase {
  const char* name;
  std::string bytes;
};

class MalformedReplies : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(MalformedReplies, FailWithProtocolErrorAndRecover) {
  ReplyFramer framer;
  EXPECT_EQ(framer.push(GetParam().bytes), makeError(mrProtocol));
  ReplyFramer::Framed reply;
  EXPECT_FALSE(framer.pop(&reply)) << "no reply may end from the bad bytes";
  ASSERT_EQ(framer.push("200 ok\r\n"), 0u);
  ASSERT_TRUE(framer.pop(&reply));
  EXPECT_EQ(reply.code, 200);
  EXPECT_EQ(reply.bytes, "200 ok\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    Bytes, MalformedReplies,
    ::testing::Values(MalformedCase{"http", "HTTP/1.1 400 Bad Request\r\n"},
                      MalformedCase{"binary", std::string("\x16\x03\x01\x02\x00\r\n", 7)},
                      MalformedCase{"nulInFirstLine", std::string("220 hi\0 there\r\n", 15)},
                      MalformedCase{"nulInContinuation",
                                    std::string("220-hi\r\nx\0y\r\n220 end\r\n", 21)},
                      MalformedCase{"codeOutOfRange", "999 nonsense\r\n"},
                      MalformedCase{"twoDigits", "22 hi\r\n"},
                      MalformedCase{"overlongLine", "200 " + std::string(70 * 1024, 'a')}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReplyFramer, RefusesAMultiLineReplyBeyondItsLimit) {
  ReplyFramer framer;
  ASSERT_EQ(framer.push("211-start\r\n"), 0u);
  const std::string line = " " + std::string(1022, 'x') + "\n";
  Status status = 0;
  size_t pushed = 0;
  while (status == 0 && pushed <= ReplyFramer::maxReplyBytes) {
    status = framer.push(line);
    pushed += line.size();
  }
  EXPECT_EQ(status, makeError(mrProtocol));
  EXPECT_LE(pushed, ReplyFramer::maxReplyBytes + line.size());
}

} // namespace
} // namespace kivo::session
