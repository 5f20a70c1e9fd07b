// ByteView: read views of strings, bytes and arrays; write areas inside them and commit.
#include "common/ByteView.h"

#include "common/CodePage.h"

#include "support/CaseNames.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace kivo {
namespace {

std::string viewText(const ByteView& view) {
  return std::string(reinterpret_cast<const char*>(view.data()), view.length());
}

void fill(ByteView& view, const std::string& bytes) {
  if (!bytes.empty()) std::memcpy(view.data(), bytes.data(), bytes.size());
  view.setLength(static_cast<int32_t>(bytes.size()));
}

class ByteViewTest : public ::testing::Test {
protected:
  void TearDown() override { ASSERT_EQ(setCodePage("UTF-8"), kOk); }
};

struct ReadCase {
  const char* codePage;
  std::string text;
  int32_t maxBytes;
  std::string expected;
};

class ByteViewReadStringTest : public ByteViewTest,
                               public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ByteViewReadStringTest, ConvertsToTheCodePageWithQuestionMarks) {
  const ReadCase& c = GetParam();
  ASSERT_EQ(setCodePage(c.codePage), kOk);
  Variant value(c.text);
  ByteView view;
  ASSERT_TRUE(view.attachForRead(value, c.maxBytes));
  EXPECT_EQ(viewText(view), c.expected);
}

// "\xE2\x82\xAC" is U+20AC (not in Latin-1), "\xC3\xA9" is U+00E9.
INSTANTIATE_TEST_SUITE_P(Table, ByteViewReadStringTest,
                         ::testing::Values(ReadCase{"ISO-8859-1",
                                                    "a\xE2\x82\xAC"
                                                    "b\xE2\x82\xAC",
                                                    0, "a?b?"},
                                           ReadCase{"ISO-8859-1", "h\xC3\xA9llo", 2, "h\xE9"},
                                           ReadCase{"ISO-8859-1", "h\xC3\xA9llo", 99, "h\xE9llo"},
                                           ReadCase{"UTF-8", "h\xC3\xA9llo", 2, "h\xC3\xA9"},
                                           ReadCase{"UTF-8", "bad\xFF", 0, "bad?"},
                                           ReadCase{"UTF-8", "", 0, ""}),
                         [](const auto& info) {
                           return test::caseName(std::string(info.param.codePage) + " " +
                                                 info.param.text + " max " +
                                                 std::to_string(info.param.maxBytes));
                         });

TEST_F(ByteViewTest, ReadsBytesAndArraysDirectlyAndThroughReferences) {
  uint8_t byte = 0x5A;
  ByteArray array{1, 2, 3, 4, 5};
  Variant arrayValue(array);
  Variant outer = Variant::ref(arrayValue);
  ByteView view;

  ASSERT_TRUE(view.attachForRead(Variant(uint8_t{7}), 0));
  ASSERT_EQ(view.length(), 1);
  EXPECT_EQ(view.data()[0], 7);

  ASSERT_TRUE(view.attachForRead(Variant::ref(byte), 0));
  EXPECT_EQ(view.data(), &byte);

  ASSERT_TRUE(view.attachForRead(Variant::ref(array), 3));
  EXPECT_EQ(view.data(), array.data());
  EXPECT_EQ(view.length(), 3);

  ASSERT_TRUE(view.attachForRead(outer, 0));
  EXPECT_EQ(view.length(), 5);
  EXPECT_EQ(view.data(), arrayValue.bytesTarget()->data());
}

TEST_F(ByteViewTest, ReadOfOtherKindsFails) {
  ByteView view;
  for (const Variant& v :
       {Variant(5), Variant(true), Variant::null(), Variant(), Variant::refNull()})
    EXPECT_FALSE(view.attachForRead(v, 0));
}

TEST_F(ByteViewTest, ReadAttachmentChangesNothing) {
  std::string text = "keep";
  {
    ByteView view;
    Variant value = Variant::ref(text);
    ASSERT_TRUE(view.attachForRead(value, 0));
    view.data()[0] = 'X';
    view.commit();
  }
  EXPECT_EQ(text, "keep");
}

struct ArrayWriteCase {
  const char* label;
  ByteArray initial;
  int32_t requested;
  bool replace;
  int32_t grantedSize;
  std::string written;
  ByteArray result;
};

class ByteViewArrayWriteTest : public ::testing::TestWithParam<ArrayWriteCase> {};

TEST_P(ByteViewArrayWriteTest, PreparesAndCommitsTheArray) {
  const ArrayWriteCase& c = GetParam();
  ByteArray array = c.initial;
  Variant value = Variant::ref(array);
  ByteView view;
  int32_t size = c.requested;
  ASSERT_TRUE(view.attachForWrite(value, &size, c.replace)) << c.label;
  EXPECT_EQ(size, c.grantedSize) << c.label;
  fill(view, c.written);
  view.commit();
  EXPECT_EQ(array, c.result) << c.label;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ByteViewArrayWriteTest,
    ::testing::Values(
        ArrayWriteCase{"replace shrinks to the used length",
                       {1, 2, 3, 4, 5},
                       8,
                       true,
                       8,
                       "abc",
                       {'a', 'b', 'c'}},
        ArrayWriteCase{"replace with all bytes used", {1}, 2, true, 2, "xy", {'x', 'y'}},
        ArrayWriteCase{
            "keep takes the whole array", {1, 2, 3, 4, 5}, -1, false, 5, "Z", {'Z', 2, 3, 4, 5}},
        ArrayWriteCase{"keep caps a larger request", {1, 2, 3}, 10, false, 3, "", {1, 2, 3}},
        ArrayWriteCase{
            "keep honours a smaller request", {1, 2, 3, 4}, 2, false, 2, "qq", {'q', 'q', 3, 4}},
        ArrayWriteCase{
            "empty kept array is created at the size", {}, 4, false, 4, "ab", {'a', 'b', 0, 0}},
        ArrayWriteCase{"empty array with no size", {}, -1, false, 0, "", {}}),
    [](const auto& info) { return test::caseName(info.param.label); });

struct StringWriteCase {
  const char* label;
  std::string initial;
  int32_t requested;
  bool replace;
  int32_t grantedSize;
  std::string written;
  std::string result;
};

class ByteViewStringWriteTest : public ::testing::TestWithParam<StringWriteCase> {};

TEST_P(ByteViewStringWriteTest, PreparesAndCommitsTheString) {
  const StringWriteCase& c = GetParam();
  std::string text = c.initial;
  Variant value = Variant::ref(text);
  ByteView view;
  int32_t size = c.requested;
  ASSERT_TRUE(view.attachForWrite(value, &size, c.replace)) << c.label;
  EXPECT_EQ(size, c.grantedSize) << c.label;
  fill(view, c.written);
  view.commit();
  EXPECT_EQ(text, c.result) << c.label;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ByteViewStringWriteTest,
    ::testing::Values(
        StringWriteCase{"replace stores exactly what was written", "hello", 3, true, 3, "ab", "ab"},
        StringWriteCase{"keep overwrites from the start", "hello world", -1, false, 11, "HE",
                        "HEllo world"},
        StringWriteCase{"keep never grows the string", "abc", 10, false, 3, "xyz", "xyz"},
        StringWriteCase{"keep honours a smaller request", "abcdef", 2, false, 2, "XY", "XYcdef"},
        StringWriteCase{"empty string takes the requested size", "", 4, false, 4, "wxyz", "wxyz"},
        StringWriteCase{"empty string with no size", "", -1, false, 0, "", ""},
        StringWriteCase{"ill-formed bytes read back as question marks", "", 3, true, 3,
                        "a\xFF"
                        "b",
                        "a?b"}),
    [](const auto& info) { return test::caseName(info.param.label); });

TEST_F(ByteViewTest, StringWriteConvertsFromTheCodePage) {
  ASSERT_EQ(setCodePage("ISO-8859-1"), kOk);
  Variant value(std::string("old"));
  ByteView view;
  int32_t size = 3;
  ASSERT_TRUE(view.attachForWrite(value, &size, true));
  fill(view, "\xE9t\xE9");
  view.commit();
  EXPECT_EQ(*value.stringTarget(), "\xC3\xA9t\xC3\xA9");
}

TEST_F(ByteViewTest, WritesASingleByte) {
  Variant direct(uint8_t{1});
  uint8_t target = 1;
  Variant byRef = Variant::ref(target);
  ByteView view;
  for (Variant* value : {&direct, &byRef}) {
    int32_t size = 99;
    ASSERT_TRUE(view.attachForWrite(*value, &size, false));
    EXPECT_EQ(size, 1);
    EXPECT_EQ(view.capacity(), 1);
    view.data()[0] = 42;
    view.setLength(1);
    view.commit();
  }
  EXPECT_EQ(direct.kind(), Variant::Kind::Byte);
  EXPECT_EQ(direct.intValue(), 42);
  EXPECT_EQ(target, 42);
}

TEST_F(ByteViewTest, WriteFollowsAVariantReference) {
  Variant inner(ByteArray{9, 9, 9});
  Variant outer = Variant::ref(inner);
  ByteView view;
  int32_t size = 2;
  ASSERT_TRUE(view.attachForWrite(outer, &size, true));
  fill(view, "\x01");
  view.commit();
  EXPECT_EQ(*inner.bytesTarget(), ByteArray{1});
}

TEST_F(ByteViewTest, WriteOfOtherKindsFails) {
  ByteView view;
  for (Variant v : {Variant(5), Variant::null(), Variant(), Variant::refNull()}) {
    int32_t size = 4;
    EXPECT_FALSE(view.attachForWrite(v, &size, true));
  }
}

TEST_F(ByteViewTest, DestructorCommitsAPendingWrite) {
  std::string text = "before";
  {
    Variant value = Variant::ref(text);
    ByteView view;
    int32_t size = 5;
    ASSERT_TRUE(view.attachForWrite(value, &size, true));
    fill(view, "after");
  }
  EXPECT_EQ(text, "after");
}

TEST_F(ByteViewTest, NewAttachmentDropsThePreviousOneWithoutWritingIt) {
  std::string first = "first";
  ByteArray second{1, 2};
  Variant a = Variant::ref(first);
  Variant b = Variant::ref(second);
  ByteView view;
  int32_t size = 5;
  ASSERT_TRUE(view.attachForWrite(a, &size, true));
  fill(view, "xx");
  ASSERT_TRUE(view.attachForRead(b, 0));
  EXPECT_EQ(view.length(), 2);
  view.commit();
  EXPECT_EQ(first, "");
  EXPECT_EQ(second, (ByteArray{1, 2}));
}

} // namespace
} // namespace kivo
