// The library's Sync against real servers (pyftpdlib, vsftpd, proftpd) in both engines: a plan
// that can be read before anything moves, a run that carries it out with the times kept, a
// second plan with nothing to copy, and an interrupted upload that continues what the server
// holds.
#include "interop/FtpDriver.h"
#include "interop/SyncServers.h"

#include <kivoftp/Sync.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <tuple>

namespace kivo::test {
namespace {

namespace fs = std::filesystem;

constexpr int64_t kOldTime = 1600000000;

const Tree kTree = {
    {"top.txt", "top\n"},
    {"a", "/"},
    {"a/one.txt", "one\n"},
    {"a/big.bin", std::string(200000, 'b')},
};

int countOf(const SyncPlan& plan, int32_t kind) {
  return static_cast<int>(std::count_if(plan.actions.begin(), plan.actions.end(),
                                        [kind](const SyncAction& a) { return a.kind == kind; }));
}

// The failures a run reports, one line each.
class Failures : public SyncEvents {
public:
  void ActionEnded(const SyncAction& action, Status status, const std::string& reason) override {
    if (failed(status)) text += action.path + ": " + reason + "\n";
  }
  std::string text;
};

class SyncLibrary : public testing::TestWithParam<std::tuple<SyncServer, Engine>> {
protected:
  void SetUp() override {
    server_ = std::make_unique<AnySyncServer>(std::get<0>(GetParam()));
    KIVO_START_SERVER_OR_SKIP(*server_);
    // FEAT tells Sync of MLSD and MFMT.
    ASSERT_EQ(driver_.ftp.put_NegotiateFeatures(true), 0u);
    ASSERT_EQ(driver_.login(server_->endpoint()), 0u);
    const std::string writable = server_->endpoint().writableDirectory;
    root_ = writable == "/" ? "" : writable;
    fs::create_directories(server_->local(""));
    fs::permissions(server_->local(""), fs::perms::all);
  }
  void TearDown() override { driver_.logout(); }

  std::unique_ptr<AnySyncServer> server_;
  FtpDriver driver_{std::get<1>(GetParam())};
  TemporaryDirectory scratch_;
  std::string root_;
};

TEST_P(SyncLibrary, PlanThenRunThenNothingLeftToDo) {
  writeTree(scratch_ / "up", kTree);
  setTimes(scratch_ / "up", kOldTime);
  Sync sync(driver_.ftp);
  SyncOptions options;
  options.direction = syncUpload;
  options.localDirectory = scratch_ / "up";
  options.remoteDirectory = root_ + "/mirror";
  SyncPlan plan;
  ASSERT_EQ(sync.Plan(options, &plan), 0u);
  // The plan says what would happen, and nothing has happened yet.
  EXPECT_EQ(countOf(plan, syncCopy), 3);
  EXPECT_EQ(countOf(plan, syncMakeDirectory), 2) << "the root and a";
  for (const SyncAction& action : plan.actions)
    if (action.kind == syncCopy) {
      EXPECT_EQ(action.reason, "new") << action.path;
    }
  EXPECT_FALSE(fs::exists(server_->local("mirror")));

  ASSERT_EQ(sync.Run(plan), 0u);
  EXPECT_EQ(readTree(server_->local("mirror")), kTree);
  const bool setsTimes = std::get<0>(GetParam()) != SyncServer::Vsftpd;
  if (setsTimes) {
    EXPECT_EQ(readTimes(server_->local("mirror")), readTimes(scratch_ / "up"));
  }

  SyncPlan again;
  ASSERT_EQ(sync.Plan(options, &again), 0u);
  EXPECT_EQ(countOf(again, syncCopy), 0);
  EXPECT_EQ(countOf(again, syncSetTime), 0);
  EXPECT_EQ(again.unchanged, 3);

  // And back down into an empty directory: the server's times arrive with the files.
  fs::create_directories(scratch_ / "down");
  SyncOptions down = options;
  down.direction = syncDownload;
  down.localDirectory = scratch_ / "down";
  SyncPlan fetch;
  ASSERT_EQ(sync.Plan(down, &fetch), 0u);
  EXPECT_EQ(countOf(fetch, syncCopy), 3);
  ASSERT_EQ(sync.Run(fetch), 0u);
  EXPECT_EQ(readTree(scratch_ / "down"), kTree);
  EXPECT_EQ(readTimes(scratch_ / "down"), readTimes(server_->local("mirror")));
}

// An upload cut before leaves the server a shorter copy: the run sends only the rest, or the
// whole file where the server refuses to append.
TEST_P(SyncLibrary, AnInterruptedUploadContinuesWhatTheServerHolds) {
  writeTree(scratch_ / "up", kTree);
  setTimes(scratch_ / "up", kOldTime);
  // The server's own user holds the cut copy, as a cut upload leaves it.
  ASSERT_TRUE(writeTextFile(scratch_ / "part.bin", std::string(70000, 'b')));
  {
    FtpDriver setup(Engine::Blocking);
    ASSERT_EQ(setup.login(server_->endpoint()), 0u);
    ASSERT_EQ(setup.ftp.MakeDirectory(root_ + "/cut"), 0u);
    ASSERT_EQ(setup.ftp.MakeDirectory(root_ + "/cut/a"), 0u);
    ASSERT_EQ(setup.ftp.put_Type(ftpImage), 0u);
    ASSERT_EQ(setup.ftp.Store(root_ + "/cut/a/big.bin", Variant(scratch_ / "part.bin")), 0u);
    setup.logout();
  }
  const std::string trace = scratch_ / "trace";
  ASSERT_EQ(driver_.ftp.Trace(Variant(trace)), 0u);
  Sync sync(driver_.ftp);
  SyncOptions options;
  options.direction = syncUpload;
  options.localDirectory = scratch_ / "up";
  options.remoteDirectory = root_ + "/cut";
  SyncPlan plan;
  ASSERT_EQ(sync.Plan(options, &plan), 0u);
  const auto big = std::find_if(plan.actions.begin(), plan.actions.end(),
                                [](const SyncAction& a) { return a.path == "a/big.bin"; });
  ASSERT_NE(big, plan.actions.end());
  EXPECT_EQ(big->reason, "size differs");
  Failures failures;
  ASSERT_EQ(sync.Run(plan, &failures), 0u) << failures.text << readFile(trace);
  driver_.ftp.Trace(Variant(std::string()));
  EXPECT_EQ(readTree(server_->local("cut")), kTree);
  // The rest is appended to what the server holds; the whole file is not stored again.
  const std::string traced = readFile(trace);
  const std::string remote = root_ + "/cut/a/big.bin";
  EXPECT_NE(traced.find("> APPE " + remote + "\n"), std::string::npos) << traced;
  if (std::get<0>(GetParam()) == SyncServer::Proftpd) {
    // proftpd refuses to append unless configured to (451): the whole file goes instead.
    EXPECT_NE(traced.find("> STOR " + remote + "\n"), std::string::npos) << traced;
  } else {
    EXPECT_EQ(traced.find("> STOR " + remote + "\n"), std::string::npos) << traced;
  }
}

INSTANTIATE_TEST_SUITE_P(Servers, SyncLibrary,
                         testing::Combine(testing::Values(SyncServer::Pyftpd, SyncServer::Vsftpd,
                                                          SyncServer::Proftpd),
                                          testing::Values(Engine::Blocking, Engine::EventDriven)),
                         [](const auto& info) {
                           return syncServerName(std::get<0>(info.param)) +
                                  engineName(std::get<1>(info.param));
                         });

} // namespace
} // namespace kivo::test
