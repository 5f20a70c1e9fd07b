// When a wait for an answer polls: while answers come within the window, and otherwise only
// for the occasional probe that finds out when they come fast again.
#include "transport/ReplySpin.h"

#include <gtest/gtest.h>

namespace kivo::transport {
namespace {

using std::chrono::microseconds;

class Spin : public testing::Test {
protected:
  // One request answered after latency; whether the wait right after sending polled.
  bool exchange(microseconds latency) {
    now_ += microseconds(1000);
    spin_.sent(now_);
    const bool polled = spin_.polls(now_ + microseconds(1));
    spin_.answered(now_ + latency);
    return polled;
  }

  ReplySpin spin_;
  ReplySpin::Clock::time_point now_{};
};

TEST_F(Spin, PollsOnlyWithinTheWindowOfARequestUntilItsAnswer) {
  EXPECT_FALSE(spin_.polls(now_)) << "nothing was sent";
  spin_.sent(now_);
  EXPECT_TRUE(spin_.polls(now_ + microseconds(10)));
  EXPECT_FALSE(spin_.polls(now_ + ReplySpin::window + microseconds(1)));
  spin_.answered(now_ + microseconds(20));
  EXPECT_FALSE(spin_.polls(now_ + microseconds(21))) << "the answer has come";
}

TEST_F(Spin, ASlowAnswerStopsThePollingAndAProbeThatFindsQuickAnswersResumesIt) {
  EXPECT_TRUE(exchange(microseconds(20)));
  EXPECT_TRUE(exchange(microseconds(200)));
  int polled = 0;
  for (uint32_t i = 1; i < ReplySpin::probeEvery; ++i)
    polled += exchange(microseconds(200));
  EXPECT_EQ(polled, 0) << "slow answers: the waits sleep";
  EXPECT_TRUE(exchange(microseconds(20))) << "every probeEvery-th request is a probe";
  EXPECT_TRUE(exchange(microseconds(20))) << "the probe's quick answer resumes the polling";
  EXPECT_TRUE(exchange(microseconds(20)));
}

TEST_F(Spin, AQuickAnswerWhileSleepingResumesThePolling) {
  exchange(microseconds(200));
  EXPECT_FALSE(exchange(microseconds(10)));
  EXPECT_TRUE(exchange(microseconds(10)));
}

TEST_F(Spin, OnlyTheFirstArrivalAfterARequestCountsAsItsAnswer) {
  exchange(microseconds(20));
  spin_.answered(now_ + microseconds(5000)); // more of the same reply, long after
  EXPECT_TRUE(exchange(microseconds(20)));
}

} // namespace
} // namespace kivo::transport
