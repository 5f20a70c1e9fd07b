// Variant conversions to a 32-bit integer and to text.
#include "support/CaseNames.h"

#include <kivoftp/Variant.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kivo {
namespace {

struct IntCase {
  const char* label;
  Variant value;
  std::optional<int32_t> expected;
};

class VariantToInt32Test : public ::testing::TestWithParam<IntCase> {};

TEST_P(VariantToInt32Test, ConvertsNumbersAndDecimalStrings) {
  const IntCase& c = GetParam();
  int32_t out = 777;
  const bool ok = c.value.toInt32(&out);
  ASSERT_EQ(ok, c.expected.has_value()) << c.label;
  if (ok)
    EXPECT_EQ(out, *c.expected) << c.label;
  else
    EXPECT_EQ(out, 777) << c.label << ": a failed conversion must not write";
}

INSTANTIATE_TEST_SUITE_P(
    Table, VariantToInt32Test,
    ::testing::Values(
        IntCase{"i2", Variant(int16_t{-5}), -5}, IntCase{"i4", Variant(123456), 123456},
        IntCase{"byte", Variant(uint8_t{200}), 200}, IntCase{"true", Variant(true), -1},
        IntCase{"false", Variant(false), 0}, IntCase{"plain", Variant("42"), 42},
        IntCase{"blanks and sign", Variant("  -17 "), -17}, IntCase{"plus", Variant("+8"), 8},
        IntCase{"tabs", Variant("\t9\t"), 9}, IntCase{"max", Variant("2147483647"), 2147483647},
        IntCase{"min", Variant("-2147483648"), INT32_MIN},
        IntCase{"overflow", Variant("2147483648"), std::nullopt},
        IntCase{"underflow", Variant("-2147483649"), std::nullopt},
        IntCase{"empty string", Variant(""), std::nullopt},
        IntCase{"blank string", Variant("   "), std::nullopt},
        IntCase{"trailing junk", Variant("12a"), std::nullopt},
        IntCase{"inner blank", Variant("1 2"), std::nullopt},
        IntCase{"two signs", Variant("+-3"), std::nullopt},
        IntCase{"lone sign", Variant("-"), std::nullopt},
        IntCase{"hex", Variant("0x10"), std::nullopt},
        IntCase{"fraction", Variant("1.5"), std::nullopt},
        IntCase{"null", Variant::null(), std::nullopt}, IntCase{"empty", Variant(), std::nullopt},
        IntCase{"array", Variant(ByteArray{1}), std::nullopt}),
    [](const auto& info) { return test::caseName(info.param.label); });

TEST(VariantTest, ToInt32FollowsReferences) {
  std::string text = " 31 ";
  uint8_t byte = 9;
  Variant inner(-4);
  int32_t out = 0;
  ASSERT_TRUE(Variant::ref(text).toInt32(&out));
  EXPECT_EQ(out, 31);
  ASSERT_TRUE(Variant::ref(byte).toInt32(&out));
  EXPECT_EQ(out, 9);
  ASSERT_TRUE(Variant::ref(inner).toInt32(&out));
  EXPECT_EQ(out, -4);
}

struct TextCase {
  const char* label;
  Variant value;
  std::optional<std::string> expected;
};

class VariantToStringTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(VariantToStringTest, ConvertsToText) {
  const TextCase& c = GetParam();
  std::string out = "untouched";
  const bool ok = c.value.toString(&out);
  ASSERT_EQ(ok, c.expected.has_value()) << c.label;
  if (ok) {
    EXPECT_EQ(out, *c.expected) << c.label;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, VariantToStringTest,
    ::testing::Values(TextCase{"string", Variant("abc"), "abc"},
                      TextCase{"i4", Variant(-12), "-12"},
                      TextCase{"i2", Variant(int16_t{300}), "300"},
                      TextCase{"byte", Variant(uint8_t{255}), "255"},
                      TextCase{"true", Variant(true), "True"},
                      TextCase{"false", Variant(false), "False"}, TextCase{"empty", Variant(), ""},
                      TextCase{"missing", Variant::missing(), ""},
                      TextCase{"date", Variant::date(0), "1899-12-30"},
                      TextCase{"date and time", Variant::date(36526.5), "2000-01-01 12:00:00"},
                      TextCase{"date out of range", Variant::date(1e12), std::nullopt},
                      TextCase{"null", Variant::null(), std::nullopt},
                      TextCase{"array", Variant(ByteArray{65}), std::nullopt},
                      TextCase{"object", Variant(std::make_shared<Object>()), std::nullopt},
                      TextCase{"null ref", Variant::refNull(), std::nullopt}),
    [](const auto& info) { return test::caseName(info.param.label); });

TEST(VariantTest, ToStringFollowsReferences) {
  std::string text = "by ref";
  Variant inner(true);
  std::string out;
  ASSERT_TRUE(Variant::ref(text).toString(&out));
  EXPECT_EQ(out, "by ref");
  ASSERT_TRUE(Variant::ref(inner).toString(&out));
  EXPECT_EQ(out, "True");
}

} // namespace
} // namespace kivo
