// Time-outs measure silence: from the last byte on the connections the operation waits on (TLS
// handshakes included), and the operation ends at its limit, within 100 ms; what the server
// sends after the limit is late and never accepted. Both engines agree.
#include "support/FaultRelay.h"
#include "support/TlsWire.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace kivo::test {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int32_t kLimitMs = 800;

/// When the server sent its last byte before the silence (shared with the server's thread).
using Noted = std::shared_ptr<std::atomic<Clock::rep>>;

/// A step that notes the time.
ScriptedServer::Step note(Noted when) {
  return [when](ScriptContext&) {
    when->store(Clock::now().time_since_epoch().count());
    return std::string();
  };
}

ScriptedServer::Step pause(milliseconds how) {
  return [how](ScriptContext&) {
    std::this_thread::sleep_for(how);
    return std::string();
  };
}

Clock::time_point at(const Noted& noted) {
  return Clock::time_point(Clock::duration(noted->load()));
}

struct SilenceCase {
  const char* name;
  /// The server's side after the login: something at once, then, after a pause, the last
  /// byte (noted), then silence until after the limit, then what would complete the operation.
  std::function<void(ScriptedServer&, ScriptedData&, const Noted&)> script;
  std::function<Status(Ftp&)> call;
};

const SilenceCase kSilenceCases[] = {
    // A reply whose first line comes a quarter of the limit in, and whose last line comes a
    // little after the limit counted from that line.
    {"ReplyLine",
     [](ScriptedServer& s, ScriptedData&, const Noted& last) {
       s.expect("NOOP").step("pause", pause(milliseconds(kLimitMs / 4 + 50)));
       s.raw("200-working\r\n").step("noted", note(last));
       s.step("pause", pause(milliseconds(kLimitMs + 80))).raw("200 ok\r\n").expect("QUIT");
     },
     [](Ftp& ftp) { return ftp.NoOperation(); }},
    // A download whose bytes stop a quarter of the limit in; the rest comes after the limit.
    {"DataConnection",
     [](ScriptedServer& s, ScriptedData& d, const Noted& last) {
       s.expect("SIZE f").reply("213 2000").expect("PASV").reply(d.passiveReply());
       s.expect("RETR f").step("accept", d.accept()).reply("150 go");
       s.step("pause", pause(milliseconds(kLimitMs / 4 + 50)));
       s.step("bytes", d.send(std::string(1000, 'a'))).step("noted", note(last));
       s.step("pause", pause(milliseconds(kLimitMs + 80)));
       s.step("rest", d.sendUntilClosed(std::string(1000, 'b'))).step("close", d.close());
       s.reply("226 Transfer complete");
     },
     [](Ftp& ftp) {
       Variant discard = Variant::refNull();
       return ftp.Retrieve("f", &discard);
     }},
};

class Silence : public EnginesAnd<SilenceCase> {};

TEST_P(Silence, EndsTheOperationAtItsLimitFromTheLastByte) {
  const SilenceCase& c = caseUnderTest();
  const Noted lastByte = std::make_shared<std::atomic<Clock::rep>>(0);
  ScriptedData data;
  scriptLogin();
  c.script(server, data, lastByte);
  startInEngine();
  waitAtMost(kLimitMs);
  Clock::time_point ended;
  log.onError = [&](int32_t) { ended = Clock::now(); };
  const Status status = perform([&] { return c.call(ftp); }, milliseconds(5000));
  if (!eventDriven()) ended = Clock::now();
  EXPECT_EQ(status, makeError(mrTimeout)) << "what comes after the limit is never accepted";
  ASSERT_NE(lastByte->load(), 0);
  const auto silence = std::chrono::duration_cast<milliseconds>(ended - at(lastByte));
  EXPECT_GE(silence.count(), kLimitMs - 5) << "the silence counts from the last byte";
  EXPECT_LT(silence.count(), kLimitMs + 100) << "the operation ends within 100 ms of its limit";
  server.verify();
}

INSTANTIATE_TEST_SUITE_P(Cases, Silence,
                         testing::Combine(testing::Values(Engine::Blocking, Engine::EventDriven),
                                          testing::ValuesIn(kSilenceCases)),
                         engineAndCaseName<SilenceCase>);

// A TLS handshake that trickles in (through a relay that drips the server's bytes, a few
// milliseconds apart) takes far longer than the limit, yet never falls silent for it: it
// succeeds, on the control connection and on a data connection alike.
class TrickledHandshake : public TlsWire {};

TEST_P(TrickledHandshake, OfTheControlConnectionSucceeds) {
  server.startTls().reply("220 ready");
  scriptCredentials().expect("NOOP").reply("200 ok");
  server.start();
  // Blind: the relay cannot read TLS; the one mirrored port is never used.
  FaultRelay relay("127.0.0.1", server.port());
  FaultRelay::Rule drip;
  drip.link = FaultRelay::Link::control;
  drip.direction = FaultRelay::Direction::toClient;
  drip.action = FaultRelay::Action::drip;
  drip.milliseconds = 2;
  drip.bytes = 600;
  relay.add(drip);
  ASSERT_NE(relay.mirrorPassivePorts(1), 0);
  ASSERT_TRUE(relay.start()) << relay.error();
  ASSERT_EQ(ftp.put_Authentication(atImplicitControl), 0u);
  if (eventDriven()) goEventDriven();
  waitAtMost(150);
  const auto started = Clock::now();
  EXPECT_EQ(perform([&] { return ftp.Login("127.0.0.1", "u", "p", "", relay.port()); }), 0u)
      << recordText();
  EXPECT_GT(Clock::now() - started, milliseconds(600)) << "the drip was too fast to show much";
  EXPECT_EQ(perform([&] { return ftp.NoOperation(); }), 0u);
  EXPECT_EQ(relay.faultsFired(), 1);
  server.verify();
}

TEST_P(TrickledHandshake, OfADataConnectionSucceeds) {
  ScriptedData data;
  data.secureWith(tls);
  const std::string bytes(5000, 'd');
  // A clear control connection with protected data connections: the relay reads the control
  // connection and takes the data connection through it.
  scriptLogin().expect("SIZE f").reply("213 5000").expect("PASV").reply(data.passiveReply());
  server.expect("RETR f").step("accept", data.accept()).reply("150 go");
  server.step("send", data.send(bytes)).step("close", data.close()).reply("226 done");
  server.start();
  FaultRelay relay("127.0.0.1", server.port());
  FaultRelay::Rule drip;
  drip.link = FaultRelay::Link::data;
  drip.direction = FaultRelay::Direction::toClient;
  drip.action = FaultRelay::Action::drip;
  drip.milliseconds = 2;
  drip.bytes = 600;
  relay.add(drip);
  ASSERT_TRUE(relay.start()) << relay.error();
  ASSERT_EQ(ftp.put_Authentication(atSecureData), 0u);
  ASSERT_EQ(ftp.Login("127.0.0.1", "u", "p", "", relay.port()), 0u) << recordText();
  if (eventDriven()) goEventDriven();
  waitAtMost(150);
  std::string text;
  Variant result = Variant::ref(text);
  const auto started = Clock::now();
  EXPECT_EQ(perform([&] { return ftp.Retrieve("f", &result); }), 0u) << recordText();
  EXPECT_GT(Clock::now() - started, milliseconds(600)) << "the drip was too fast to show much";
  EXPECT_TRUE(sameBytes(text, bytes));
  EXPECT_EQ(relay.faultsFired(), 1);
  server.verify();
}

INSTANTIATE_TEST_SUITE_P(Engines, TrickledHandshake,
                         testing::Values(Engine::Blocking, Engine::EventDriven), engineName);

} // namespace
} // namespace kivo::test
