// Faults below the socket, through a fake channel under the connections: replies that arrive a
// byte at a time, a control connection that breaks while sending or receiving, a data
// connection that breaks or stalls mid-download. Every way out ends the call with the right
// error, and the object stays usable.
#include "support/BothEngines.h"
#include "support/FakeChannel.h"

#include <string>
#include <vector>

namespace kivo::test {
namespace {

using Lines = std::vector<std::string>;

using ChannelFaultsWire = BothEngines;

TEST_P(ChannelFaultsWire, RepliesReadAByteAtATimeAreFramedWhole) {
  ChannelFaultScope faults([](int) { return ChannelFaults{-1, -1, mrConnectionReset, 1, -1}; });
  std::string bytes;
  while (bytes.size() < 5000)
    bytes += "line " + std::to_string(bytes.size()) + "\r\n";
  ScriptedData data;
  scriptLogin().expect("HELP").raw("214-Commands:\r\n USER PASS\r\n214 End\r\n");
  scriptPassiveDownload(data, "f", bytes, "213 5000");
  startInEngine();
  std::string help;
  Variant result = Variant::ref(help);
  EXPECT_EQ(perform([&] { return ftp.Help(&result); }), 0u);
  EXPECT_EQ(help, "214-Commands:\r\n USER PASS\r\n214 End\r\n");
  EXPECT_EQ(retrieve("f"), 0u);
  EXPECT_TRUE(sameBytes(text(), bytes));
}

TEST_P(ChannelFaultsWire, AControlConnectionBrokenWhileSendingEndsTheCommand) {
  // Writes of the first connection: USER, PASS, then the NOOP that breaks.
  ChannelFaultScope faults([](int connection) {
    return connection == 0 ? ChannelFaults{-1, 2} : ChannelFaults{};
  });
  scriptLogin().expectClose().acceptNext();
  scriptLogin().expect("NOOP").reply("200 ok");
  startInEngine();
  EXPECT_EQ(errorCode(perform([&] { return ftp.NoOperation(); })),
            static_cast<uint32_t>(mrConnectionReset));
  loginAgain();
  EXPECT_EQ(perform([&] { return ftp.NoOperation(); }), 0u);
  server.verify();
}

TEST_P(ChannelFaultsWire, AControlConnectionBrokenWhileReceivingEndsTheCommand) {
  // The greeting, 331 and 230 arrive in reads 0 to 2; the read that carries NOOP's reply breaks.
  ChannelFaultScope faults([](int connection) {
    return connection == 0 ? ChannelFaults{3, -1} : ChannelFaults{};
  });
  scriptLogin().expect("NOOP").reply("200 ok").expectClose().acceptNext();
  scriptLogin().expect("NOOP").reply("200 ok");
  startInEngine();
  EXPECT_EQ(errorCode(perform([&] { return ftp.NoOperation(); })),
            static_cast<uint32_t>(mrConnectionReset));
  loginAgain();
  EXPECT_EQ(perform([&] { return ftp.NoOperation(); }), 0u);
  server.verify();
}

// A download whose data connection breaks is a failure even when the server, which may not
// have noticed, reports the transfer complete.
TEST_P(ChannelFaultsWire, ADataConnectionBrokenMidwayFailsTheDownload) {
  ChannelFaultScope faults([](int connection) {
    return connection == 1 ? ChannelFaults{1, -1, mrConnectionReset, 1000, -1} : ChannelFaults{};
  });
  ScriptedData data, next;
  scriptLogin();
  scriptPassiveDownload(data, "f", patternBytes(3000), "213 3000");
  scriptPassiveDownload(next, "g", "fine", "213 4");
  startInEngine();
  EXPECT_EQ(errorCode(retrieve("f")), static_cast<uint32_t>(mrConnectionReset));
  EXPECT_EQ(retrieve("g"), 0u);
  EXPECT_EQ(text(), "fine");
}

TEST_P(ChannelFaultsWire, AStalledDataConnectionTimesOut) {
  ChannelFaultScope faults([](int connection) {
    return connection == 1 ? ChannelFaults{-1, -1, mrConnectionReset, 0, 1} : ChannelFaults{};
  });
  ScriptedData data;
  scriptLogin().expect("SIZE f").reply("213 100000").expect("PASV").reply(data.passiveReply());
  server.expect("RETR f").step("accept", data.accept()).reply("150 go");
  server.step("send", data.sendUntilClosed(patternBytes(100000))).expect("QUIT");
  startInEngine();
  waitAtMost(400);
  EXPECT_EQ(retrieve("f"), makeError(mrTimeout));
  server.verify();
}

INSTANTIATE_TEST_SUITE_P(Engines, ChannelFaultsWire,
                         testing::Values(Engine::Blocking, Engine::EventDriven), engineName);

} // namespace
} // namespace kivo::test
