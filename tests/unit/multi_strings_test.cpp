// The string collection the multi-file operations fill.
#include <kivoftp/Strings.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kivo {
namespace {

std::vector<std::string> contents(const Strings& strings) {
  return {strings.begin(), strings.end()};
}

TEST(Strings, KeepTheOrderOfAdding) {
  Strings strings;
  ASSERT_EQ(strings.Add("one"), kOk);
  ASSERT_EQ(strings.Add("two", 0), kOk);
  ASSERT_EQ(strings.Add("three", 3), kOk);
  int32_t count = 0;
  ASSERT_EQ(strings.get_Count(&count), kOk);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(contents(strings), (std::vector<std::string>{"one", "two", "three"}));
  std::string item;
  ASSERT_EQ(strings.Item(2, &item), kOk);
  EXPECT_EQ(item, "two");
}

TEST(Strings, InsertAndRemoveByPosition) {
  Strings strings;
  strings.Add("a");
  strings.Add("c");
  ASSERT_EQ(strings.Add("b", 2), kOk);
  ASSERT_EQ(strings.Add("first", 1), kOk);
  EXPECT_EQ(contents(strings), (std::vector<std::string>{"first", "a", "b", "c"}));
  ASSERT_EQ(strings.Remove(1), kOk);
  ASSERT_EQ(strings.Remove(3), kOk);
  EXPECT_EQ(contents(strings), (std::vector<std::string>{"a", "b"}));
  strings.Clear();
  int32_t count = -1;
  strings.get_Count(&count);
  EXPECT_EQ(count, 0);
}

TEST(Strings, RefusePositionsOutsideTheCollection) {
  Strings strings;
  strings.Add("only");
  std::string item = "unchanged";
  for (int32_t index : {0, -1, 2}) {
    EXPECT_EQ(strings.Item(index, &item), kInvalidArgument) << index;
    EXPECT_EQ(strings.Remove(index), kInvalidArgument) << index;
  }
  EXPECT_EQ(strings.Add("x", 3), kInvalidArgument);
  EXPECT_EQ(strings.Add("x", -2), kInvalidArgument);
  EXPECT_EQ(item, "unchanged");
  EXPECT_EQ(contents(strings), (std::vector<std::string>{"only"}));
}

// A subclass sees each text as it arrives.
class Recorder : public Strings {
public:
  Status Add(const std::string& item, int32_t index) override {
    seen.push_back(item);
    return Strings::Add(item, index);
  }
  std::vector<std::string> seen;
};

TEST(Strings, AddCanBeObservedThroughAVariant) {
  auto recorder = std::make_shared<Recorder>();
  Variant held{ObjectPtr(recorder)};
  auto strings = std::dynamic_pointer_cast<Strings>(held.object());
  ASSERT_NE(strings, nullptr);
  strings->Add("x", 0);
  EXPECT_EQ(recorder->seen, (std::vector<std::string>{"x"}));
  EXPECT_EQ(contents(*recorder), (std::vector<std::string>{"x"}));
}

} // namespace
} // namespace kivo
