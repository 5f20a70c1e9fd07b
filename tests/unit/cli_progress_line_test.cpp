// The text of kivoftp's progress bar.
#include "ProgressLine.h"

#include "support/CaseNames.h"

#include <gtest/gtest.h>

namespace kivoftp {
namespace {

struct ByteCountCase {
  int64_t bytes;
  std::string text;
};

class ByteCount : public testing::TestWithParam<ByteCountCase> {};

TEST_P(ByteCount, UsesTheLargestUnitBelowTheValue) {
  EXPECT_EQ(formatByteCount(GetParam().bytes), GetParam().text);
}

// The unit changes at exactly 1024, so 1023 stays in bytes. Bytes are shown whole and larger units
// with one decimal. TiB is the last unit, hence 5000.0 TiB.
INSTANTIATE_TEST_SUITE_P(
    Counts, ByteCount,
    testing::Values(ByteCountCase{0, "0 B"}, ByteCountCase{1023, "1023 B"},
                    ByteCountCase{1024, "1.0 KiB"}, ByteCountCase{1536, "1.5 KiB"},
                    ByteCountCase{int64_t{5} << 20, "5.0 MiB"},
                    ByteCountCase{(int64_t{3} << 30) + (int64_t{1} << 29), "3.5 GiB"},
                    ByteCountCase{int64_t{2048} << 30, "2.0 TiB"},
                    ByteCountCase{int64_t{5000} << 40, "5000.0 TiB"}),
    [](const auto& info) { return kivo::test::caseName(info.param.bytes); });

TEST(Duration, ShowsMinutesAndSecondsThenHours) {
  EXPECT_EQ(formatDuration(0), "0:00");
  EXPECT_EQ(formatDuration(7), "0:07");
  EXPECT_EQ(formatDuration(3599), "59:59");
  EXPECT_EQ(formatDuration(3600), "1:00:00");
  // 90061 seconds are 25 hours, one minute and one second; hours run past 24 because there is no
  // unit for days.
  EXPECT_EQ(formatDuration(90061), "25:01:01");
}

TEST(ProgressLine, WithAKnownSizeShowsShareRateAndTimeLeft) {
  ProgressSample sample;
  sample.bytes = 3 << 20;
  sample.total = 12 << 20;
  sample.seconds = 3;
  // 3 MiB in 3 seconds make 1 MiB/s, and the remaining 9 MiB then need 9 seconds.
  EXPECT_EQ(formatProgressLine(sample), "3.0 MiB / 12.0 MiB  25%  1.0 MiB/s  ETA 0:09");
}

TEST(ProgressLine, MeasuresTheRateFromWhereTheClockStarted) {
  ProgressSample sample;
  sample.bytesAtStart = int64_t{4} << 30;
  sample.bytes = sample.bytesAtStart + (int64_t{20} << 20);
  sample.total = int64_t{5} << 30;
  sample.seconds = 2;
  // The rate counts the 20 MiB moved since the start, which over 2 seconds give 10 MiB/s. The
  // share uses all bytes, 4116 of 5120 MiB. The remaining 1004 MiB take 100.4 seconds, rounded up
  // to 1:41.
  EXPECT_EQ(formatProgressLine(sample), "4.0 GiB / 5.0 GiB  80%  10.0 MiB/s  ETA 1:41");
}

TEST(ProgressLine, WithoutASizeShowsBytesAndRateOnly) {
  ProgressSample sample;
  sample.bytes = 2048;
  sample.seconds = 0.5;
  EXPECT_EQ(formatProgressLine(sample), "2.0 KiB  4.0 KiB/s");
}

// With seconds left unset there is no elapsed time to divide by, so both the rate and the time
// left are omitted.
TEST(ProgressLine, LeavesOutTheRateBeforeTimeHasPassed) {
  ProgressSample sample;
  sample.bytes = 100;
  sample.total = 400;
  EXPECT_EQ(formatProgressLine(sample), "100 B / 400 B  25%");
}

TEST(ProgressLine, GivesNoTimeLeftWhenTheServerSentMoreThanItAnnounced) {
  ProgressSample sample;
  sample.bytes = 500;
  sample.total = 400;
  sample.seconds = 1;
  // The share isn't capped at 100, but nothing remains to be estimated, so the line ends with the
  // rate.
  EXPECT_EQ(formatProgressLine(sample), "500 B / 400 B  125%  500 B/s");
}

} // namespace
} // namespace kivoftp
