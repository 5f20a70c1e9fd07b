// VariantSink: binding rules, growth of the buffer and what commit writes.
#include "common/VariantSink.h"

#include "common/CodePage.h"

#include "support/CaseNames.h"

#include <gtest/gtest.h>

#include <string>

namespace kivo {
namespace {

void appendString(VariantSink& sink, const std::string& bytes) {
  sink.append(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

class VariantSinkTest : public ::testing::Test {
protected:
  void TearDown() override { ASSERT_EQ(setCodePage("UTF-8"), kOk); }
  VariantSink sink;
};

TEST_F(VariantSinkTest, StringWithoutBytesIsLeftAsItWas) {
  std::string text = "keep me";
  Variant value = Variant::ref(text);
  ASSERT_TRUE(sink.bind(value, false));
  sink.commit();
  EXPECT_EQ(text, "keep me");
}

TEST_F(VariantSinkTest, StringIsReplacedByTheConvertedBytes) {
  ASSERT_EQ(setCodePage("ISO-8859-1"), kOk);
  std::string text = "a much longer previous value";
  Variant value = Variant::ref(text);
  ASSERT_TRUE(sink.bind(value, false));
  appendString(sink, "caf\xE9");
  appendString(sink, "!");
  EXPECT_EQ(text, "a much longer previous value") << "nothing is written before commit";
  sink.commit();
  EXPECT_EQ(text, "caf\xC3\xA9!");
}

TEST_F(VariantSinkTest, ArrayIsReplacedByExactlyTheBytes) {
  ByteArray array{9, 9, 9, 9, 9};
  Variant value = Variant::ref(array);
  ASSERT_TRUE(sink.bind(value, false));
  appendString(sink, std::string("\x01\x00\x02", 3));
  sink.commit();
  EXPECT_EQ(array, (ByteArray{1, 0, 2}));
}

TEST_F(VariantSinkTest, ArrayWithoutBytesIsLeftAsItWas) {
  Variant value(ByteArray{4, 5});
  ASSERT_TRUE(sink.bind(value, false));
  sink.commit();
  EXPECT_EQ(*value.bytesTarget(), (ByteArray{4, 5}));
}

TEST_F(VariantSinkTest, DirectValuesAndVariantReferencesAreWritten) {
  Variant direct(std::string("old"));
  ASSERT_TRUE(sink.bind(direct, false));
  appendString(sink, "new");
  sink.commit();
  EXPECT_EQ(*direct.stringTarget(), "new");

  Variant inner(ByteArray{});
  Variant outer = Variant::ref(inner);
  ASSERT_TRUE(sink.bind(outer, false));
  appendString(sink, "z");
  sink.commit();
  EXPECT_EQ(*inner.bytesTarget(), ByteArray{'z'});
}

struct Growth {
  std::vector<size_t> appends;
  size_t capacity;
};

class VariantSinkGrowthTest : public ::testing::TestWithParam<Growth> {};

TEST_P(VariantSinkGrowthTest, GrowsToAccumulatedPlusNewPlus8192) {
  const Growth& g = GetParam();
  VariantSink sink;
  ByteArray array;
  Variant value = Variant::ref(array);
  ASSERT_TRUE(sink.bind(value, false));
  EXPECT_EQ(sink.capacity(), 8192u);
  size_t total = 0;
  for (size_t n : g.appends) {
    const std::string chunk(n, static_cast<char>('a' + total % 26));
    appendString(sink, chunk);
    total += n;
  }
  EXPECT_EQ(sink.capacity(), g.capacity);
  EXPECT_EQ(sink.size(), total);
  sink.commit();
  ASSERT_EQ(array.size(), total);
}

INSTANTIATE_TEST_SUITE_P(Table, VariantSinkGrowthTest,
                         ::testing::Values(Growth{{20000}, 20000 + 8192},
                                           Growth{{20000, 8192}, 20000 + 8192},
                                           Growth{{8192}, 8192}, Growth{{8193}, 8193 + 8192},
                                           Growth{{5000, 5000}, 10000 + 8192},
                                           Growth{{5000, 5000, 8000, 4000}, 18000 + 4000 + 8192}),
                         [](const auto& info) {
                           std::string appends = "appends";
                           for (size_t size : info.param.appends)
                             appends += " " + std::to_string(size);
                           return test::caseName(appends);
                         });

TEST_F(VariantSinkTest, GrowingKeepsWhatWasAccumulated) {
  std::string expected;
  for (int i = 0; i < 3000; ++i)
    expected += static_cast<char>('A' + i % 26);
  ByteArray array;
  Variant value = Variant::ref(array);
  ASSERT_TRUE(sink.bind(value, false));
  for (size_t pos = 0; pos < expected.size(); pos += 1000)
    appendString(sink, expected.substr(pos, 1000));
  appendString(sink, std::string(20000, '#'));
  expected += std::string(20000, '#');
  sink.commit();
  EXPECT_EQ(std::string(array.begin(), array.end()), expected);
}

TEST_F(VariantSinkTest, NullAndByteReferencesAcceptAndDiscard) {
  Variant nullRef = Variant::refNull();
  ASSERT_TRUE(sink.bind(nullRef, false));
  appendString(sink, "thrown away");
  sink.commit();
  EXPECT_EQ(nullRef.kind(), Variant::Kind::NullRef);

  uint8_t byte = 3;
  Variant byteRef = Variant::ref(byte);
  ASSERT_TRUE(sink.bind(byteRef, false));
  appendString(sink, "x");
  sink.commit();
  EXPECT_EQ(byte, 3);
}

TEST_F(VariantSinkTest, OtherKindsAreRefused) {
  for (Variant v : {Variant(1), Variant::null(), Variant(), Variant(true), Variant(uint8_t{1})})
    EXPECT_FALSE(sink.bind(v, false));
  EXPECT_FALSE(sink.bound());
}

TEST_F(VariantSinkTest, CommitEachAppendWritesAfterEveryAppend) {
  std::string text;
  Variant value = Variant::ref(text);
  ASSERT_TRUE(sink.bind(value, true));
  appendString(sink, "one ");
  EXPECT_EQ(text, "one ");
  appendString(sink, "two");
  EXPECT_EQ(text, "one two");
  sink.commit();
  EXPECT_EQ(text, "one two");
}

TEST_F(VariantSinkTest, AppendTextUsesTheCodePageWithQuestionMarks) {
  ASSERT_EQ(setCodePage("ISO-8859-1"), kOk);
  ByteArray array;
  Variant value = Variant::ref(array);
  ASSERT_TRUE(sink.bind(value, false));
  sink.appendText("\xC3\xA9\xE2\x82\xAC");
  sink.appendText("");
  sink.commit();
  EXPECT_EQ(array, (ByteArray{0xE9, '?'}));
}

TEST_F(VariantSinkTest, CommitUnbindsAndEmpties) {
  std::string text;
  Variant value = Variant::ref(text);
  ASSERT_TRUE(sink.bind(value, false));
  appendString(sink, "first");
  sink.commit();
  EXPECT_FALSE(sink.bound());
  EXPECT_EQ(sink.size(), 0u);
  text = "changed by caller";
  sink.commit();
  EXPECT_EQ(text, "changed by caller");
}

TEST_F(VariantSinkTest, RebindingStartsFromAnEmptyBuffer) {
  std::string first, second;
  Variant a = Variant::ref(first);
  Variant b = Variant::ref(second);
  ASSERT_TRUE(sink.bind(a, false));
  appendString(sink, "stale");
  ASSERT_TRUE(sink.bind(b, false));
  appendString(sink, "fresh");
  sink.commit();
  EXPECT_EQ(second, "fresh");
  EXPECT_EQ(first, "");
}

} // namespace
} // namespace kivo
