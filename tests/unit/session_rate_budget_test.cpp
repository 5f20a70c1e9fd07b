// The rate budget: what a second brings, never more than a burst held back, and the wait
// until half a burst has come in again.
#include "session/RateBudget.h"

#include <gtest/gtest.h>

namespace kivo::session {
namespace {

using std::chrono::milliseconds;

TEST(RateBudget, BringsTheRateAndHoldsAtMostABurst) {
  RateBudget budget(1000 * 1000); // 1 MB/s: a burst is 50 ms of it
  const RateBudget::Clock::time_point start = RateBudget::Clock::now() + milliseconds(1);
  budget.spend(budget.available(start)); // what came since the budget was made
  EXPECT_NEAR(static_cast<double>(budget.available(start + milliseconds(10))), 10000, 100);
  EXPECT_EQ(budget.available(start + milliseconds(10000)), 50000u) << "idle time saves no more";
  budget.spend(50000);
  EXPECT_EQ(budget.available(start + milliseconds(10000)), 0u);
  EXPECT_EQ(budget.waitMs(), 25u) << "until half a burst has come";
}

TEST(RateBudget, SlowRatesHaveABurstOfAtLeastFourKiB) {
  RateBudget budget(1000);
  const RateBudget::Clock::time_point start = RateBudget::Clock::now() + milliseconds(1);
  budget.spend(budget.available(start)); // what came since the budget was made
  EXPECT_EQ(budget.available(start + milliseconds(60000)), 4096u);
  budget.spend(4096);
  EXPECT_EQ(budget.waitMs(), 1000u) << "a wait is at most a second";
}

TEST(RateBudget, OverspendingIsPaidBackBeforeAnythingMoves) {
  RateBudget budget(1000 * 1000);
  const RateBudget::Clock::time_point start = RateBudget::Clock::now() + milliseconds(1);
  budget.spend(budget.available(start)); // what came since the budget was made
  budget.spend(30000);
  EXPECT_EQ(budget.available(start + milliseconds(20)), 0u);
  EXPECT_NEAR(static_cast<double>(budget.available(start + milliseconds(40))), 10000, 100);
}

} // namespace
} // namespace kivo::session
