// MGet and MPut with Retries through the fault relay against pyftpdlib and vsftpd: a file whose
// data connection is reset fails the file without retries; with them it is tried again (one
// Retrying event, the attempt and the reason in it), on this session or over the Parallel pool,
// and every file arrives byte for byte with its text in its place.
#include "interop/FtpDriver.h"
#include "interop/MultiFileServers.h"
#include "interop/RelayedServer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

namespace kivo::test {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

enum class Move { Download, Upload };

struct RetryCase {
  RelayedKind server;
  Move move;
  int32_t parallel;
  int32_t retries;
};

struct Retried {
  std::string what;
  std::string reason;
  int32_t attempt = 0;
  int32_t attempts = 0;
};

class RetryWatch : public FtpEvents {
public:
  void Retrying(const std::string& what, const std::string& reason, int32_t attempt,
                int32_t attempts, int32_t) override {
    seen.push_back({what, reason, attempt, attempts});
  }
  std::vector<Retried> seen;
};

// Six files of 40 to 90 KB, each of its own bytes.
Tree sixFiles() {
  Tree tree;
  for (int i = 0; i < 6; ++i) {
    std::string content(40000 + i * 10000, '\0');
    for (size_t k = 0; k < content.size(); ++k)
      content[k] = static_cast<char>((i * 29 + k * 13 + k / 251) & 0xFF);
    tree["f" + std::to_string(i) + ".bin"] = content;
  }
  return tree;
}

Lines lines(const Strings& strings) {
  return Lines(strings.begin(), strings.end());
}

class MultiRetries : public testing::TestWithParam<RetryCase> {};

TEST_P(MultiRetries, AResetFileIsTriedAgainOnlyWithRetries) {
  const RetryCase& c = GetParam();
  if (std::string why = RelayedServer::missing(c.server); !why.empty()) GTEST_SKIP() << why;
  // A download's first data connection is the listing; the reset meets a file's transfer.
  FaultRelay::Rule reset;
  reset.link = FaultRelay::Link::data;
  reset.connection = c.move == Move::Download ? 3 : 2;
  reset.direction =
      c.move == Move::Download ? FaultRelay::Direction::toClient : FaultRelay::Direction::toServer;
  reset.atByte = 20000;
  reset.action = FaultRelay::Action::reset;
  RelayedServer server;
  ASSERT_TRUE(server.start(c.server, false, {reset})) << server.error();
  const Tree files = sixFiles();
  TemporaryDirectory local;
  fs::create_directories(local / "down");
  if (c.move == Move::Download) {
    fs::create_directories(server.remote("src"));
    writeTree(server.remote("src"), files);
  } else {
    writeTree(local / "up", files);
  }

  FtpDriver driver(Engine::Blocking);
  Ftp& ftp = driver.ftp;
  RetryWatch watch;
  uint32_t cookie = 0;
  ASSERT_EQ(ftp.Advise(&watch, &cookie), 0u);
  ASSERT_EQ(driver.login(server.endpoint()), 0u);
  ASSERT_EQ(ftp.put_Directory(server.endpoint().writableDirectory), 0u);
  ASSERT_EQ(ftp.put_Type(ftpImage), 0u);
  ASSERT_EQ(ftp.put_Parallel(c.parallel), 0u);
  ASSERT_EQ(ftp.put_WalkTree(true), 0u);
  ASSERT_EQ(ftp.put_Retries(c.retries), 0u);
  ASSERT_EQ(ftp.put_RetryDelay(10), 0u);
  // A reply that never comes after a reset ends in a time-out, which is retried too.
  ASSERT_EQ(ftp.put_TimeOut(2000), 0u);
  auto moved = std::make_shared<Strings>();
  auto failures = std::make_shared<Strings>();
  if (c.move == Move::Download) {
    ASSERT_EQ(ftp.MGet("src/*.bin", local / "down", Variant(ObjectPtr(moved)),
                       Variant(ObjectPtr(failures))),
              0u);
  } else {
    ASSERT_EQ(ftp.MakeDirectory("dst"), 0u);
    const fs::path here = fs::current_path();
    fs::current_path(local / "up");
    const Status stored =
        ftp.MPut("*.bin", "dst", Variant(ObjectPtr(moved)), Variant(ObjectPtr(failures)));
    fs::current_path(here);
    ASSERT_EQ(stored, 0u);
  }
  EXPECT_EQ(server.relay().faultsFired(), 1);
  const Tree arrived =
      c.move == Move::Download ? readTree(local / "down") : readTree(server.remote("dst"));
  int32_t count = 0;
  moved->get_Count(&count);
  if (c.retries == 0) {
    // pyftpdlib at times sends no reply after an upload's reset: the session times out, and
    // the files after it fail too.
    EXPECT_FALSE(lines(*failures).empty()) << "the reset fails its file";
    EXPECT_LT(count, 6);
    EXPECT_EQ(count + static_cast<int32_t>(lines(*failures).size()), 6);
    EXPECT_TRUE(watch.seen.empty());
  } else {
    EXPECT_EQ(lines(*failures), Lines{});
    EXPECT_EQ(count, 6);
    EXPECT_EQ(arrived, files) << "every file byte for byte";
    ASSERT_EQ(watch.seen.size(), 1u);
    EXPECT_EQ(watch.seen[0].attempt, 2);
    EXPECT_EQ(watch.seen[0].attempts, c.retries + 1);
    EXPECT_NE(watch.seen[0].what.find(".bin"), std::string::npos) << watch.seen[0].what;
    EXPECT_FALSE(watch.seen[0].reason.empty());
    // The texts keep the order the files were met in, the retried one in its place.
    Lines expected;
    for (const auto& [name, content] : files)
      expected.push_back(c.move == Move::Download ? "src/" + name : name);
    EXPECT_EQ(lines(*moved), expected);
  }
  ftp.Unadvise(cookie);
  driver.logout();
}

std::vector<RetryCase> retryCases() {
  std::vector<RetryCase> cases;
  for (RelayedKind server : {RelayedKind::Pyftpd, RelayedKind::Vsftpd})
    for (Move move : {Move::Download, Move::Upload})
      for (int32_t parallel : {1, 3})
        for (int32_t retries : {0, 2})
          cases.push_back({server, move, parallel, retries});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Relayed, MultiRetries, testing::ValuesIn(retryCases()),
                         [](const testing::TestParamInfo<RetryCase>& info) {
                           const RetryCase& c = info.param;
                           return std::string(relayedName(c.server)) +
                                  (c.move == Move::Download ? "Get" : "Put") + "Parallel" +
                                  std::to_string(c.parallel) + "Retries" +
                                  std::to_string(c.retries);
                         });

// The properties' bounds.
TEST(MultiRetryProperties, OffByDefaultAndBounded) {
  Ftp ftp;
  int32_t value = -1;
  ASSERT_EQ(ftp.get_Retries(&value), 0u);
  EXPECT_EQ(value, 0);
  ASSERT_EQ(ftp.get_RetryDelay(&value), 0u);
  EXPECT_EQ(value, 1000);
  EXPECT_EQ(errorCode(ftp.put_Retries(-1)), static_cast<uint32_t>(mrInvalidParam1));
  EXPECT_EQ(errorCode(ftp.put_Retries(Ftp::kMaxRetries + 1)),
            static_cast<uint32_t>(mrInvalidParam1));
  EXPECT_EQ(errorCode(ftp.put_RetryDelay(-1)), static_cast<uint32_t>(mrInvalidParam1));
  EXPECT_EQ(ftp.put_Retries(Ftp::kMaxRetries), 0u);
  ASSERT_EQ(ftp.get_Retries(&value), 0u);
  EXPECT_EQ(value, Ftp::kMaxRetries);
}

} // namespace
} // namespace kivo::test
