// The lines kivoftp's mget and mput print for the library's per-file results.
#include "MultiFileLines.h"

#include "support/CaseNames.h"

#include <gtest/gtest.h>

namespace kivoftp {
namespace {

struct FailureCase {
  const char* text;
  const char* line;
};

class FailureLines : public testing::TestWithParam<FailureCase> {};

TEST_P(FailureLines, SayWhatHappenedToTheFile) {
  EXPECT_EQ(failureLine(describeFailure(GetParam().text)), GetParam().line);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, FailureLines,
    testing::Values(
        FailureCase{"\"a.txt\" Local Copy Exists, Not Retrieved",
                    "skipped a.txt: a local copy exists"},
        FailureCase{"\"*.txt\" Not Found on Remote Host",
                    "skipped *.txt: nothing matches on the server"},
        FailureCase{"\"up/*.c\" Not Found (Local)", "skipped up/*.c: nothing matches here"},
        FailureCase{"\"/pub/b c.bin\" Not Retrieved", "failed /pub/b c.bin: not retrieved"},
        FailureCase{"\"x\" y\" Not Stored", "failed x\" y: not stored"},
        FailureCase{"\"a\" Something Else", "failed a: Something Else"},
        FailureCase{"no quotes at all", "failed no quotes at all: failed"}),
    [](const auto& info) { return kivo::test::caseName(info.param.text); });

// The reason the library gives a failed file follows on the same line; a skipped file has
// none.
TEST(MultiFileLines, AFailedFileSaysWhyOnItsLine) {
  EXPECT_EQ(
      failureLine(describeFailure("\"a.bin\" Not Retrieved", "550-Permission\r\n 550 denied\r\n")),
      "failed a.bin: not retrieved: 550-Permission  550 denied");
  EXPECT_EQ(
      failureLine(describeFailure("\"d/x\" Not Stored", "Cannot read d/x: Permission denied")),
      "failed d/x: not stored: Cannot read d/x: Permission denied");
  EXPECT_EQ(failureLine(describeFailure("\"a\" Local Copy Exists, Not Retrieved", "ignored")),
            "skipped a: a local copy exists");
  EXPECT_TRUE(describeFailure("\"*.c\" Not Found on Remote Host").unmatched);
  EXPECT_FALSE(describeFailure("\"*.c\" Not Found (Local)").unmatched);
}

TEST(MultiFileLines, TransferAndSummaryLines) {
  EXPECT_EQ(transferredLine("get", "sub/a.txt", 1234), "get sub/a.txt (1234 bytes)");
  EXPECT_EQ(transferredLine("put", "one", 1), "put one (1 byte)");
  EXPECT_EQ(summaryLine({3, 1, 2, 3 * 1024 * 1024, 1.25, {}}),
            "3 transferred, 1 skipped, 2 failed, 3.0 MiB in 1.2 s");
}

TEST(MultiFileLines, SourceTextQuotesPatternsWithBlanks) {
  EXPECT_EQ(sourceText({"*.txt", "my docs/*", "a\tb"}), "*.txt \"my docs/*\" \"a\tb\"");
  EXPECT_EQ(sourceText({"say \"hi\""}), "");
}

} // namespace
} // namespace kivoftp
