// The order of what the files of a multi-file call report: each slot's actions run in the order
// the slots were opened, whatever order they arrive in; data counts coalesce while they wait;
// a dropped slot reports nothing; an action may add more.
#include "multi/OrderedResults.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kivo::multi {
namespace {

class Ordering : public testing::Test {
protected:
  OrderedResults::Action say(const std::string& text) {
    return [this, text] { said.push_back(text); };
  }
  OrderedResults results;
  std::vector<std::string> said;
};

TEST_F(Ordering, TheOldestOpenSlotRunsAtOnceTheOthersWait) {
  const auto a = results.open();
  const auto b = results.open();
  results.add(b, say("b1"));
  results.add(a, say("a1"));
  EXPECT_EQ(said, (std::vector<std::string>{"a1"}));
  results.add(b, say("b2"));
  results.add(a, say("a2"));
  EXPECT_EQ(said, (std::vector<std::string>{"a1", "a2"}));
  results.close(b);
  EXPECT_EQ(said, (std::vector<std::string>{"a1", "a2"})) << "b waits for a to close";
  results.close(a);
  EXPECT_EQ(said, (std::vector<std::string>{"a1", "a2", "b1", "b2"}));
  EXPECT_TRUE(results.empty());
}

TEST_F(Ordering, WhatIsAddedNowComesAfterTheSlotsStillOpen) {
  results.addNow(say("first"));
  EXPECT_EQ(said, (std::vector<std::string>{"first"})) << "nothing waits: at once";
  const auto a = results.open();
  results.addNow(say("later"));
  EXPECT_EQ(said.size(), 1u);
  results.add(a, say("a"));
  results.close(a);
  EXPECT_EQ(said, (std::vector<std::string>{"first", "a", "later"}));
}

TEST_F(Ordering, CoalescingActionsOfAWaitingSlotKeepOnlyTheLatestOfEachRun) {
  const auto a = results.open();
  const auto b = results.open();
  results.add(b, say("150"));
  for (int count : {10, 20, 30})
    results.add(b, say("count " + std::to_string(count)), true);
  results.add(b, say("226"));
  results.add(b, say("count 40"), true);
  results.close(b);
  results.add(a, say("count 1"), true);
  results.add(a, say("count 2"), true);
  EXPECT_EQ(said, (std::vector<std::string>{"count 1", "count 2"}))
      << "the running slot's counts all go out at once";
  results.close(a);
  EXPECT_EQ(said,
            (std::vector<std::string>{"count 1", "count 2", "150", "count 30", "226", "count 40"}));
}

TEST_F(Ordering, ADroppedSlotReportsNothingAndReleasesTheOnesAfterIt) {
  const auto a = results.open();
  const auto b = results.open();
  results.add(a, say("never"));
  results.add(b, say("b"));
  results.close(b);
  EXPECT_EQ(said, (std::vector<std::string>{"never"})) << "a was running";
  said.clear();
  const auto c = results.open();
  const auto d = results.open();
  results.add(d, say("d"));
  results.close(d);
  results.drop(c);
  results.drop(a);
  EXPECT_EQ(said, (std::vector<std::string>{"b", "d"}));
  EXPECT_TRUE(results.empty());
  results.add(c, say("after drop"));
  EXPECT_EQ(said, (std::vector<std::string>{"b", "d"})) << "a dropped slot takes nothing";
}

TEST_F(Ordering, AnActionMayAddMoreInItsOwnTurnOrLater) {
  const auto a = results.open();
  const auto b = results.open();
  results.add(b, [&] {
    said.push_back("b");
    results.addNow(say("added by b"));
  });
  results.close(b);
  results.add(a, [&] {
    said.push_back("a");
    results.add(a, say("a again"));
  });
  results.close(a);
  EXPECT_EQ(said, (std::vector<std::string>{"a", "a again", "b", "added by b"}));
  EXPECT_TRUE(results.empty());
}

} // namespace
} // namespace kivo::multi
