// Transfers through the fault relay against pyftpdlib and vsftpd, in both engines, passive and
// active, in the clear and under TLS: without a fault every byte arrives; with one, the transfer
// fails and never reports success.
#include "interop/FtpDriver.h"
#include "interop/RelayedServer.h"
#include "interop/TransferFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

namespace kivo::test {
namespace {

namespace fs = std::filesystem;
using Rule = FaultRelay::Rule;
using Action = FaultRelay::Action;
using Direction = FaultRelay::Direction;
using Link = FaultRelay::Link;

enum class Move { Download, Upload };
enum class Expect { EveryByte, Failure };

struct RelayCase {
  const char* name;
  Move move;
  std::optional<Rule> rule;
  Expect expect;
  /// The engine's time-out (TimeOut, or ReplyTimeOut when event-driven); 0 keeps the default.
  int32_t timeoutMs = 0;
};

struct RelayParam {
  RelayCase fault;
  RelayedKind server;
  Engine engine;
  bool passive;
  bool tls;
};

constexpr size_t kFileSize = 2 * 1024 * 1024 + 77;

Rule dataRule(Direction direction, int64_t atByte, Action action, int64_t bytes = 0) {
  Rule rule;
  rule.milliseconds = 20;
  rule.bytes = bytes;
  rule.link = Link::data;
  rule.direction = direction;
  rule.atByte = atByte;
  rule.action = action;
  return rule;
}

Rule delayedReply(int code, int milliseconds) {
  Rule rule;
  rule.link = Link::control;
  rule.action = Action::delayReply;
  rule.replyCode = code;
  rule.milliseconds = milliseconds;
  return rule;
}

Rule injectedAfterReply(int code, std::string text) {
  Rule rule;
  rule.link = Link::control;
  rule.action = Action::injectAfterReply;
  rule.replyCode = code;
  rule.text = std::move(text);
  return rule;
}

/// The first bytes the server sends on link (its greeting and TLS handshake, or a data
/// connection's handshake) one every 2 ms: far slower in all than the time-out, never silent
/// for it.
Rule drippedFromTheStart(Link link, int64_t bytes) {
  Rule rule = dataRule(Direction::toClient, 0, Action::drip, bytes);
  rule.link = link;
  rule.milliseconds = 2;
  return rule;
}

const RelayCase kCases[] = {
    {"DownloadUntouched", Move::Download, std::nullopt, Expect::EveryByte},
    {"UploadUntouched", Move::Upload, std::nullopt, Expect::EveryByte},
    {"DownloadResetMidway", Move::Download, dataRule(Direction::toClient, 100000, Action::reset),
     Expect::Failure},
    {"DownloadCutCleanlyMidway", Move::Download,
     dataRule(Direction::toClient, 100000, Action::truncate), Expect::Failure},
    {"DownloadDataConnectionClosedAtOnce", Move::Download,
     dataRule(Direction::toClient, 0, Action::close), Expect::Failure, 3000},
    {"DownloadStalledMidway", Move::Download, dataRule(Direction::toClient, 100000, Action::stall),
     Expect::Failure, 1000},
    {"DownloadDrippedMidway", Move::Download,
     dataRule(Direction::toClient, 100000, Action::drip, 20), Expect::EveryByte},
    {"DownloadInOneByteSegmentsMidway", Move::Download,
     dataRule(Direction::toClient, 100000, Action::segments, 3000), Expect::EveryByte},
    {"DownloadFinalReplyLate", Move::Download, delayedReply(226, 4000), Expect::Failure, 1000},
    // An upload is done only when the server has the bytes: a reset or a close while they are
    // still on their way (in the sockets' buffers) fails it, whatever the server answers.
    {"UploadResetMidway", Move::Upload, dataRule(Direction::toServer, 100000, Action::reset),
     Expect::Failure},
    {"UploadDataConnectionClosedMidway", Move::Upload,
     dataRule(Direction::toServer, 100000, Action::close), Expect::Failure},
    {"UploadFinalReplyLate", Move::Upload, delayedReply(226, 4000), Expect::Failure, 1000},
    // The reply to TYPE I brings an injected refusal with it: it came before SIZE was sent, so
    // it answers nothing.
    {"DownloadRefusalInjectedAfterTheTypeReply", Move::Download,
     injectedAfterReply(200, "550 injected\r\n"), Expect::EveryByte},
    // Handshakes that trickle in take longer than the time-out but are never silent for it.
    {"DownloadDataHandshakeDripped", Move::Download, drippedFromTheStart(Link::data, 600),
     Expect::EveryByte, 400},
    {"LoginAndHandshakeDripped", Move::Download, drippedFromTheStart(Link::control, 900),
     Expect::EveryByte, 1000},
};

std::string paramName(const testing::TestParamInfo<RelayParam>& info) {
  const RelayParam& p = info.param;
  return std::string(p.fault.name) + "_" + relayedName(p.server) + engineName(p.engine) +
         (p.passive ? "Passive" : "Active") + (p.tls ? "Tls" : "");
}

std::vector<RelayParam> relayParams() {
  std::vector<RelayParam> params;
  for (const RelayCase& fault : kCases) {
    for (RelayedKind server : {RelayedKind::Pyftpd, RelayedKind::Vsftpd}) {
      for (Engine engine : {Engine::Blocking, Engine::EventDriven}) {
        for (bool passive : {true, false}) {
          for (bool tls : {false, true}) {
            // A blind relay sees neither the replies nor active data connections.
            const bool readsReplies =
                fault.rule && (fault.rule->action == Action::delayReply ||
                               fault.rule->action == Action::injectAfterReply);
            if (tls && (!passive || readsReplies)) continue;
            params.push_back({fault, server, engine, passive, tls});
          }
        }
      }
    }
  }
  return params;
}

class RelayedTransfer : public testing::TestWithParam<RelayParam> {
protected:
  void SetUp() override {
    const RelayParam& p = GetParam();
    if (std::string why = RelayedServer::missing(p.server); !why.empty()) GTEST_SKIP() << why;
    std::vector<Rule> rules;
    if (p.fault.rule) rules.push_back(*p.fault.rule);
    ASSERT_TRUE(server_.start(p.server, p.tls, rules)) << server_.error();
    driver_ = std::make_unique<FtpDriver>(p.engine);
    if (p.tls) {
      ASSERT_EQ(ftp().put_Authentication(atExplicitNormal), 0u);
      ASSERT_EQ(ftp().put_CaFile(server_.caFile()), 0u);
    }
    // The time-out holds from the login on: a rule may act on it.
    if (p.fault.timeoutMs > 0) {
      if (p.engine == Engine::EventDriven) {
        ASSERT_EQ(ftp().put_ReplyTimeOut(p.fault.timeoutMs), 0u);
      } else {
        ASSERT_EQ(ftp().put_TimeOut(p.fault.timeoutMs), 0u);
      }
    }
    ASSERT_EQ(driver_->login(server_.endpoint()), 0u) << driver_->failureText();
    ASSERT_EQ(ftp().put_Directory(server_.endpoint().writableDirectory), 0u);
    ASSERT_EQ(ftp().put_Type(ftpImage), 0u);
    ASSERT_EQ(ftp().put_Passive(p.passive), 0u);
  }

  Ftp& ftp() { return driver_->ftp; }

  RelayedServer server_;
  TemporaryDirectory local_;
  std::unique_ptr<FtpDriver> driver_;
};

TEST_P(RelayedTransfer, SucceedsOnlyWithEveryByte) {
  const RelayParam& p = GetParam();
  const std::string original = local_ / "original.bin";
  writeRandomFile(original, kFileSize, 5);
  Status status = 0;
  std::string arrived;
  if (p.fault.move == Move::Download) {
    fs::copy_file(original, server_.remote("file.bin"));
    arrived = local_ / "file.bin";
    Variant target(arrived);
    status = driver_->run([&] { return ftp().Retrieve("file.bin", &target); }, {ftpRetrieve});
  } else {
    arrived = server_.remote("file.bin");
    status = driver_->run([&] { return ftp().Store("file.bin", Variant(original)); }, {ftpStore});
  }
  if (p.fault.expect == Expect::EveryByte) {
    ASSERT_EQ(status, 0u) << driver_->failureText();
    EXPECT_EQ(sha256(arrived), sha256(original));
    EXPECT_EQ(server_.relay().dataConnections(), 1);
    EXPECT_EQ(server_.relay().faultsFired(), p.fault.rule ? 1 : 0);
  } else {
    EXPECT_TRUE(failed(status)) << "the transfer reported success";
    EXPECT_EQ(server_.relay().faultsFired(), 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Faults, RelayedTransfer, testing::ValuesIn(relayParams()), paramName);

} // namespace
} // namespace kivo::test
