#include "common/Decimal.h"

#include "support/CaseNames.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace kivo {
namespace {

struct DecimalCase {
  std::string text;
  uint64_t limit;
  int64_t value;
  bool negative;
  bool saturated;
};

class LeadingDecimalReading : public testing::TestWithParam<DecimalCase> {};

TEST_P(LeadingDecimalReading, ValueSignAndSaturation) {
  const DecimalCase& c = GetParam();
  const LeadingDecimal read = readLeadingDecimal(c.text, c.limit);
  EXPECT_EQ(read.value, c.value);
  EXPECT_EQ(read.negative, c.negative);
  EXPECT_EQ(read.saturated, c.saturated);
}

constexpr uint64_t kMax64 = std::numeric_limits<int64_t>::max();
constexpr uint64_t kMax32 = std::numeric_limits<int32_t>::max();

INSTANTIATE_TEST_SUITE_P(
    Texts, LeadingDecimalReading,
    testing::Values(
        DecimalCase{"", kMax64, 0, false, false}, DecimalCase{"+", kMax64, 0, false, false},
        DecimalCase{"-0", kMax64, 0, true, false},
        DecimalCase{"42 bytes", kMax64, 42, false, false},
        DecimalCase{" 42", kMax64, 0, false, false}, DecimalCase{"-17x", kMax64, -17, true, false},
        DecimalCase{"9223372036854775807", kMax64, std::numeric_limits<int64_t>::max(), false,
                    false},
        DecimalCase{"9223372036854775808", kMax64, std::numeric_limits<int64_t>::max(), false,
                    true},
        DecimalCase{"-9223372036854775808", kMax64, std::numeric_limits<int64_t>::min(), true,
                    false},
        DecimalCase{"-9223372036854775809", kMax64, std::numeric_limits<int64_t>::min(), true,
                    true},
        DecimalCase{"2147483648", kMax32, std::numeric_limits<int32_t>::max(), false, true},
        DecimalCase{"-2147483648", kMax32, std::numeric_limits<int32_t>::min(), true, false}),
    [](const auto& info) { return test::caseName(info.param.text); });

} // namespace
} // namespace kivo
