// The loop's connect gate: places per server, the line in the order of asking, and passes
// that go while they wait or while their admission is on its way.
#include "transport/ConnectGate.h"

#include <kivoftp/EventLoop.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace kivo::transport {
namespace {

// Tests that ask one ConnectGate for places and collect in admitted the ids whose callbacks ran. A
// pass that finds a place free is admitted when enter() returns, without its callback being
// called; a pass that has to wait is called back from the event loop once an earlier pass is
// destroyed. So the tests give a place back by resetting the unique_ptr and run a loop turn before
// they look at admitted.
class ConnectGateTest : public ::testing::Test {
protected:
  std::unique_ptr<ConnectGate::Pass> enter(const std::string& key, uint32_t limit, int id) {
    return gate.enter(key, limit, [this, id] { admitted.push_back(id); });
  }
  void turn() { EventLoop::current().runOnce(0); }

  ConnectGate gate{EventLoop::current()};
  std::vector<int> admitted;
};

TEST_F(ConnectGateTest, LetsTheLineThroughInTheOrderOfAskingAsPlacesFree) {
  auto first = enter("a 21", 2, 1);
  auto second = enter("a 21", 2, 2);
  auto third = enter("a 21", 2, 3);
  auto fourth = enter("a 21", 2, 4);
  EXPECT_TRUE(first->admitted());
  EXPECT_TRUE(second->admitted());
  EXPECT_FALSE(third->admitted());
  EXPECT_EQ(gate.holding("a 21"), 2u);
  // Frees one of the two places: 3 is next in line, while 4 waits until first goes too.
  second.reset();
  EXPECT_TRUE(admitted.empty()) << "admission runs at a later turn";
  turn();
  EXPECT_EQ(admitted, std::vector<int>{3});
  EXPECT_FALSE(fourth->admitted());
  first.reset();
  turn();
  EXPECT_EQ(admitted, (std::vector<int>{3, 4}));
  EXPECT_EQ(gate.holding("a 21"), 2u);
}

TEST_F(ConnectGateTest, EachServerHasPlacesOfItsOwn) {
  auto a = enter("a 21", 1, 1);
  auto b = enter("b 21", 1, 2);
  // The key counts as a whole, so the same "a" with another port does not share the place of "a
  // 21".
  auto otherPort = enter("a 2121", 1, 3);
  EXPECT_TRUE(a->admitted());
  EXPECT_TRUE(b->admitted());
  EXPECT_TRUE(otherPort->admitted());
}

TEST_F(ConnectGateTest, APassThatGoesWhileWaitingLeavesTheLine) {
  auto holder = enter("a 21", 1, 1);
  auto leaving = enter("a 21", 1, 2);
  auto staying = enter("a 21", 1, 3);
  leaving.reset();
  holder.reset();
  turn();
  EXPECT_EQ(admitted, std::vector<int>{3});
  EXPECT_EQ(gate.holding("a 21"), 1u);
}

TEST_F(ConnectGateTest, APassThatGoesBeforeItsAdmissionRunsIsNotCalledAndFreesItsPlace) {
  auto holder = enter("a 21", 1, 1);
  auto next = enter("a 21", 1, 2);
  auto last = enter("a 21", 1, 3);
  holder.reset(); // next is admitted; its call is posted
  next.reset();   // and it goes before the call runs
  turn();
  turn();
  EXPECT_EQ(admitted, std::vector<int>{3});
  last.reset();
  EXPECT_EQ(gate.holding("a 21"), 0u);
}

TEST_F(ConnectGateTest, APassMayOutliveItsGate) {
  auto own = std::make_unique<ConnectGate>(EventLoop::current());
  auto pass = own->enter("a 21", 1, [] {});
  auto waiting = own->enter("a 21", 1, [] {});
  // The gate goes while one pass holds the single place and the other waits, so both kinds are
  // destroyed without it.
  own.reset();
  pass.reset();
  waiting.reset();
  SUCCEED() << "letting the passes go after the gate touched nothing";
}

} // namespace
} // namespace kivo::transport
