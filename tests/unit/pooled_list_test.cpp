// PooledList: FIFO use, index lookup, and nodes drawn from blocks in address order.
#include "sock/PooledList.h"

#include "support/CaseNames.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace kivo {
namespace {

PooledList::Value valueFor(uintptr_t n) {
  return reinterpret_cast<PooledList::Value>(n);
}

std::vector<uintptr_t> nodeAddresses(const PooledList& list) {
  std::vector<uintptr_t> addresses;
  for (auto* node = list.head(); node != nullptr; node = PooledList::next(node))
    addresses.push_back(reinterpret_cast<uintptr_t>(node));
  return addresses;
}

TEST(PooledListTest, NodesOfABlockAreTakenLowestAddressFirst) {
  PooledList list(10);
  for (uintptr_t i = 1; i <= 10; ++i)
    list.addTail(valueFor(i));
  const std::vector<uintptr_t> addresses = nodeAddresses(list);
  ASSERT_EQ(addresses.size(), 10u);
  const uintptr_t stride = addresses[1] - addresses[0];
  EXPECT_GT(addresses[1], addresses[0]);
  for (size_t i = 1; i < addresses.size(); ++i)
    EXPECT_EQ(addresses[i] - addresses[i - 1], stride) << "node " << i;
}

TEST(PooledListTest, RemovedNodeIsTheNextOneReused) {
  PooledList list(10);
  for (uintptr_t i = 1; i <= 3; ++i)
    list.addTail(valueFor(i));
  const uintptr_t firstNode = nodeAddresses(list).front();
  EXPECT_EQ(list.removeHead(), valueFor(1));
  list.addTail(valueFor(4));
  EXPECT_EQ(nodeAddresses(list).back(), firstNode);
  EXPECT_EQ(list.count(), 3u);
}

struct Shape {
  size_t blockSize;
  size_t elements;
};

class PooledListShapeTest : public ::testing::TestWithParam<Shape> {};

TEST_P(PooledListShapeTest, KeepsOrderAcrossBlocks) {
  const Shape& s = GetParam();
  PooledList list(s.blockSize);
  for (uintptr_t i = 0; i < s.elements; ++i)
    list.addTail(valueFor(i + 1));
  ASSERT_EQ(list.count(), s.elements);
  EXPECT_EQ(list.isEmpty(), s.elements == 0);
  for (size_t i = 0; i < s.elements; ++i)
    ASSERT_EQ(list.findIndex(i), valueFor(i + 1)) << i;
  EXPECT_EQ(list.findIndex(s.elements), nullptr);
  size_t walked = 0;
  for (auto* node = list.head(); node != nullptr; node = PooledList::next(node))
    ASSERT_EQ(PooledList::valueOf(node), valueFor(++walked));
  EXPECT_EQ(walked, s.elements);
  for (size_t i = 0; i < s.elements; ++i)
    ASSERT_EQ(list.removeHead(), valueFor(i + 1)) << i;
  EXPECT_TRUE(list.isEmpty());
  EXPECT_EQ(list.head(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Table, PooledListShapeTest,
                         ::testing::Values(Shape{10, 0}, Shape{10, 1}, Shape{10, 10}, Shape{10, 11},
                                           Shape{10, 1000}, Shape{1, 7}, Shape{3, 100}),
                         [](const auto& info) {
                           return "blocksOf" + std::to_string(info.param.blockSize) + "_elements" +
                                  std::to_string(info.param.elements);
                         });

TEST(PooledListTest, InterleavedUseStaysFirstInFirstOut) {
  PooledList list(10);
  uintptr_t next = 1;
  uintptr_t expected = 1;
  for (int round = 0; round < 50; ++round) {
    for (int i = 0; i < 7; ++i)
      list.addTail(valueFor(next++));
    for (int i = 0; i < 5; ++i)
      ASSERT_EQ(list.removeHead(), valueFor(expected++));
  }
  EXPECT_EQ(list.count(), next - expected);
  EXPECT_EQ(list.findIndex(0), valueFor(expected));
}

TEST(PooledListTest, RemoveAllEmptiesAndTheListStaysUsable) {
  PooledList list(10);
  for (uintptr_t i = 1; i <= 25; ++i)
    list.addTail(valueFor(i));
  list.removeAll();
  EXPECT_TRUE(list.isEmpty());
  EXPECT_EQ(list.count(), 0u);
  EXPECT_EQ(list.findIndex(0), nullptr);
  list.addTail(valueFor(99));
  EXPECT_EQ(list.count(), 1u);
  EXPECT_EQ(list.removeHead(), valueFor(99));
}

TEST(PooledListTest, RemoveHeadOfAnEmptyListReturnsNull) {
  PooledList list(10);
  EXPECT_EQ(list.removeHead(), nullptr);
  EXPECT_TRUE(list.isEmpty());
}

} // namespace
} // namespace kivo
