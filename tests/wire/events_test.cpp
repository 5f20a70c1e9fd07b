// Event receivers: slots and cookies, delivery order, and calls made from inside an event.
#include "support/WireSession.h"

#include <string>
#include <vector>

namespace kivo::test {
namespace {

using Events = WireSession;

// Records into a shared list which receiver heard an event, to show the delivery order.
class NamedReceiver : public FtpEvents {
public:
  NamedReceiver(std::string name, std::vector<std::string>* heard)
      : name_(std::move(name)), heard_(heard) {}
  void Error(int32_t, const std::string&) override { heard_->push_back(name_); }

private:
  std::string name_;
  // The list belongs to the test and must outlive the receiver. All receivers of a test write to
  // the same one, so its order is the order of the calls.
  std::vector<std::string>* heard_;
};

// Login without a server name on a closed connection: one Error event, no network.
void fireOneError(Ftp& ftp) {
  // The status is checked here, so a caller only has to look at what the receivers or the error
  // info hold afterwards.
  EXPECT_EQ(ftp.Login(), makeError(mrNotConnected));
}

TEST(Receivers, TakeTheFirstFreeSlotAndAreCalledInSlotOrder) {
  Ftp ftp;
  std::vector<std::string> heard;
  NamedReceiver a("a", &heard), b("b", &heard), c("c", &heard);
  uint32_t cookieA = 0, cookieB = 0, cookieC = 0;
  ASSERT_EQ(ftp.Advise(&a, &cookieA), 0u);
  ASSERT_EQ(ftp.Advise(&b, &cookieB), 0u);
  // A cookie is the slot's position counted from 1, which leaves 0 as a value that no receiver
  // gets.
  EXPECT_EQ(cookieA, 1u);
  EXPECT_EQ(cookieB, 2u);
  fireOneError(ftp);
  EXPECT_EQ(heard, (std::vector<std::string>{"a", "b"}));
  ASSERT_EQ(ftp.Unadvise(cookieA), 0u);
  ASSERT_EQ(ftp.Advise(&c, &cookieC), 0u);
  EXPECT_EQ(cookieC, 1u);
  heard.clear();
  fireOneError(ftp);
  // c was registered last but is heard first, because it took slot 1 that a had left. The order
  // follows the slots, not the time of the Advise call.
  EXPECT_EQ(heard, (std::vector<std::string>{"c", "b"}));
}

TEST(Receivers, GrowByDoublingAndRefuseBadCookies) {
  Ftp ftp;
  std::vector<std::string> heard;
  // All five receivers are built before the first Advise. Growing the vector later would move them
  // and leave the registered addresses dangling.
  std::vector<NamedReceiver> receivers;
  for (int i = 0; i < 5; ++i)
    receivers.emplace_back(std::to_string(i), &heard);
  std::vector<uint32_t> cookies(5);
  for (int i = 0; i < 5; ++i)
    ASSERT_EQ(ftp.Advise(&receivers[i], &cookies[i]), 0u);
  EXPECT_EQ(cookies, (std::vector<uint32_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(ftp.Unadvise(6), kConnectNoConnection) << "slot 6 exists but is empty";
  EXPECT_EQ(ftp.Unadvise(9), kConnectNoConnection) << "beyond the 8 slots";
  EXPECT_EQ(ftp.Unadvise(0), kConnectNoConnection);
  EXPECT_EQ(ftp.Unadvise(3), 0u);
  EXPECT_EQ(ftp.Unadvise(3), kConnectNoConnection);
  uint32_t cookie = 0;
  EXPECT_EQ(ftp.Advise(nullptr, &cookie), kConnectCannotConnect);
}

TEST(Receivers, NoReceiverStillRecordsTheError) {
  Ftp ftp;
  // Clears what an earlier call may have left, so the info read below must come from this Login.
  ClearErrorInfo();
  fireOneError(ftp);
  ErrorInfo info;
  ASSERT_TRUE(GetErrorInfo(&info));
  EXPECT_EQ(info.helpContext, 10057u);
}

// A receiver that disconnects a later one during delivery: the later one is skipped.
class Disconnecting : public FtpEvents {
public:
  Ftp* ftp = nullptr;
  uint32_t victim = 0;
  void Error(int32_t, const std::string&) override { ftp->Unadvise(victim); }
};

TEST(Receivers, OneDisconnectedDuringDeliveryIsNotCalled) {
  Ftp ftp;
  std::vector<std::string> heard;
  Disconnecting first;
  NamedReceiver second("second", &heard);
  uint32_t cookieFirst = 0, cookieSecond = 0;
  ASSERT_EQ(ftp.Advise(&first, &cookieFirst), 0u);
  ASSERT_EQ(ftp.Advise(&second, &cookieSecond), 0u);
  // The cookie to disconnect exists only after the second Advise, so the receiver gets its target
  // here, before the event is fired.
  first.ftp = &ftp;
  first.victim = cookieSecond;
  fireOneError(ftp);
  // first sits in slot 1 and runs before second. Delivery from a copy of the slots taken
  // beforehand would still have called second.
  EXPECT_TRUE(heard.empty());
}

TEST_F(Events, BlockedIsRefusedFromInsideABlockingCall) {
  scriptLogin().expect("NOOP").reply("200 ok").expect("NOOP").reply("200 ok");
  server.start();
  Status inner = 0;
  bool called = false;
  log.onProgress = [&](int32_t ftpCmd, int32_t) {
    // The flag is set before Delete is called, so progress events that arrive later cannot start a
    // second attempt.
    if (ftpCmd != ftpReinitialize || called) return;
    called = true;
    inner = ftp.Delete("x");
  };
  EXPECT_EQ(ftp.Login("127.0.0.1", "u", "p", "", server.port()), 0u);
  EXPECT_TRUE(called);
  EXPECT_EQ(inner, makeError(mrBlocked));
  const std::string blockedText =
      "Error 12011 A method is currently blocking the thread. Some Marlet methods are not "
      "reentrant. For example, if you set a timer and enter the Receive method with a Timeout, "
      "and attempt to enter the Receive method again, then this error is generated.";
  EXPECT_NE(std::find(log.events.begin(), log.events.end(), blockedText), log.events.end());
  log.onProgress = nullptr;
  EXPECT_EQ(ftp.NoOperation(), 0u) << "DELE never reached the wire";
  bool restart = true;
  // Reading a property from inside a blocking call is refused just like a command, while the outer
  // NoOperation still succeeds.
  log.onProgress = [&](int32_t, int32_t) { inner = ftp.get_Restart(&restart); };
  EXPECT_EQ(ftp.NoOperation(), 0u);
  EXPECT_EQ(inner, makeError(mrBlocked));
}

TEST_F(Events, EventDrivenCallsFromAHandlerAreQueued) {
  scriptLogin().expect("NOOP").reply("200 ok").expect("DELE x").reply("250 gone");
  startLoggedIn();
  goEventDriven();
  bool called = false;
  log.onProgress = [&](int32_t ftpCmd, int32_t) {
    if (ftpCmd == ftpNoOperation && !called) {
      called = true;
      EXPECT_EQ(ftp.Delete("x"), 0u);
    }
  };
  EXPECT_EQ(ftp.NoOperation(), 0u);
  ASSERT_TRUE(waitForEvents(4));
  // Each reply logs a pair of events: NOOP fills indexes 0 and 1, so the queued DELE starts at
  // index 2.
  EXPECT_EQ(log.events[2], EventLog::replyPair(ftpDelete, ftpOk, "250 gone\r\n")[0]);
}

} // namespace
} // namespace kivo::test
