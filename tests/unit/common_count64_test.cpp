// Count64: the split at bit 31 and the arithmetic the transfer code relies on.
#include "common/Count64.h"

#include "support/CaseNames.h"

#include <gtest/gtest.h>

namespace kivo {
namespace {

constexpr int64_t kTwo31 = int64_t{1} << 31;

struct Split {
  int64_t value;
  int32_t low31;
  int32_t high;
};

class Count64SplitTest : public ::testing::TestWithParam<Split> {};

TEST_P(Count64SplitTest, CrossesTheInterfaceSplitAtBit31) {
  const Split& s = GetParam();
  const Count64 count(s.value);
  EXPECT_EQ(count.low31(), s.low31);
  EXPECT_EQ(count.high(), s.high);
  EXPECT_EQ(int64_t{count.high()} * kTwo31 + count.low31(), s.value);
  EXPECT_EQ(Count64::fromParts(count.low31(), count.high()), count);
}

INSTANTIATE_TEST_SUITE_P(Table, Count64SplitTest,
                         ::testing::Values(Split{0, 0, 0}, Split{100, 100, 0},
                                           Split{kTwo31 - 1, 0x7FFFFFFF, 0}, Split{kTwo31, 0, 1},
                                           Split{kTwo31 + 100, 100, 1},
                                           Split{3000000000, 3000000000 - kTwo31, 1},
                                           Split{5 * kTwo31 + 7, 7, 5}),
                         [](const auto& info) { return test::caseName(info.param.value); });

struct Parts {
  int32_t low;
  int32_t high;
  int64_t value;
};

class Count64PartsTest : public ::testing::TestWithParam<Parts> {};

TEST_P(Count64PartsTest, NegativePartsCountAsZero) {
  const Parts& p = GetParam();
  EXPECT_EQ(Count64::fromParts(p.low, p.high).value(), p.value);
}

INSTANTIATE_TEST_SUITE_P(Table, Count64PartsTest,
                         ::testing::Values(Parts{100, 1, kTwo31 + 100}, Parts{-1, 1, kTwo31},
                                           Parts{100, -1, 100}, Parts{-5, -5, 0},
                                           Parts{0x7FFFFFFF, 2, 3 * kTwo31 - 1}),
                         [](const auto& info) {
                           return "low_" + test::caseName(info.param.low) + "_high_" +
                                  test::caseName(info.param.high);
                         });

TEST(Count64Test, ThreeGigabytesReachesProgressAsItsLow32Bits) {
  const Count64 count(3000000000);
  EXPECT_EQ(count.low32(), 3000000000 - (int64_t{1} << 32));
  EXPECT_LT(count.low32(), 0);
}

TEST(Count64Test, ArithmeticAndComparisons) {
  Count64 count(kTwo31 - 10);
  count += 20;
  EXPECT_EQ(count.value(), kTwo31 + 10);
  count += -30;
  EXPECT_EQ(count.value(), kTwo31 - 20);
  count += Count64(kTwo31);
  EXPECT_EQ(count.value(), 2 * kTwo31 - 20);
  count -= Count64(2 * kTwo31);
  EXPECT_EQ(count.value(), -20);
  EXPECT_TRUE(count <= -20);
  EXPECT_FALSE(count > -20);
  count.set(kTwo31 * 4);
  EXPECT_TRUE(count > 0x7FFFFFFF);
  EXPECT_FALSE(count <= 0x7FFFFFFF);
}

} // namespace
} // namespace kivo
