// The Ftp object against real servers (pyftpdlib and vsftpd), in both engines: login,
// directories, file and directory commands, informational commands, the restart probe,
// refusals and logout.
#include "interop/FtpDriver.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

namespace kivo::test {
namespace {

namespace fs = std::filesystem;

struct ServerCase {
  ServerKind server;
  Engine engine;
};

std::string caseName(const testing::TestParamInfo<ServerCase>& info) {
  return serverName(info.param.server) + engineName(info.param.engine);
}

// One running server, whichever kind.
class RunningServer {
public:
  virtual ~RunningServer() = default;
  virtual FtpEndpoint endpoint() const = 0;
  virtual std::string root() const = 0;
  /// The local path of the remote writable directory.
  std::string localWritable() const {
    return endpoint().writableDirectory == "/" ? root() : root() + endpoint().writableDirectory;
  }
};

template <typename Server> class Running : public RunningServer {
public:
  FtpEndpoint endpoint() const override { return server.endpoint(); }
  std::string root() const override { return server.root(); }
  Server server;
};

class FtpAgainstServer : public testing::TestWithParam<ServerCase> {
protected:
  void SetUp() override {
    if (GetParam().server == ServerKind::Pyftpd) {
      auto running = std::make_unique<Running<PyFtpdServer>>();
      KIVO_START_SERVER_OR_SKIP(running->server);
      server_ = std::move(running);
    } else {
      auto running = std::make_unique<Running<VsftpdServer>>();
      KIVO_START_SERVER_OR_SKIP(running->server);
      server_ = std::move(running);
    }
    driver_ = std::make_unique<FtpDriver>(GetParam().engine);
  }

  // Logs in and changes to the writable directory.
  void loginToWritable() {
    ASSERT_EQ(driver_->login(endpoint()), 0u) << lastError();
    ASSERT_EQ(ftp().put_Directory(endpoint().writableDirectory), 0u) << lastError();
  }

  std::string lastError() const { return driver_->failureText(); }

  FtpEndpoint endpoint() const { return server_->endpoint(); }
  Ftp& ftp() { return driver_->ftp; }
  FtpDriver& driver() { return *driver_; }
  std::string local(const std::string& name) const { return server_->localWritable() + "/" + name; }

  std::unique_ptr<RunningServer> server_;
  std::unique_ptr<FtpDriver> driver_;
};

TEST_P(FtpAgainstServer, LogsInAndWalksDirectories) {
  ASSERT_EQ(driver().login(endpoint()), 0u) << lastError();
  EXPECT_EQ(driver().state(), tcpConnected);
  std::string directory;
  ASSERT_EQ(ftp().get_Directory(&directory), 0u) << lastError();
  EXPECT_EQ(directory, "/");

  fs::create_directories(server_->localWritable() + "/inner/deeper");
  std::string inner =
      (endpoint().writableDirectory == "/" ? "" : endpoint().writableDirectory) + "/inner";
  ASSERT_EQ(ftp().put_Directory(inner), 0u) << lastError();
  ASSERT_EQ(ftp().get_Directory(&directory), 0u) << lastError();
  EXPECT_EQ(directory, inner);
  ASSERT_EQ(ftp().put_Directory("deeper"), 0u) << lastError();
  ASSERT_EQ(ftp().get_Directory(&directory), 0u) << lastError();
  EXPECT_EQ(directory, inner + "/deeper");

  ASSERT_EQ(driver().run([&] { return ftp().ChangeDirectoryUp(); }, {ftpChangeDirectoryUp}), 0u)
      << lastError();
  ASSERT_EQ(ftp().get_Directory(&directory), 0u) << lastError();
  EXPECT_EQ(directory, inner);
}

TEST_P(FtpAgainstServer, MakesRenamesDeletesAndRemoves) {
  loginToWritable();
  ASSERT_EQ(driver().run([&] { return ftp().MakeDirectory("made"); }, {ftpMakeDirectory}), 0u)
      << lastError();
  EXPECT_TRUE(fs::is_directory(local("made")));

  ASSERT_TRUE(writeTextFile(local("before.txt"), "contents\n", 0666));
  ASSERT_EQ(driver().run([&] { return ftp().Rename("before.txt", "made/after.txt"); },
                         {ftpRenameFrom, ftpRenameTo}),
            0u)
      << lastError();
  EXPECT_FALSE(fs::exists(local("before.txt")));
  EXPECT_EQ(readTextFile(local("made/after.txt")), "contents\n");

  ASSERT_EQ(driver().run([&] { return ftp().Delete("made/after.txt"); }, {ftpDelete}), 0u)
      << lastError();
  EXPECT_FALSE(fs::exists(local("made/after.txt")));
  ASSERT_EQ(driver().run([&] { return ftp().RemoveDirectory("made"); }, {ftpRemoveDirectory}), 0u)
      << lastError();
  EXPECT_FALSE(fs::exists(local("made")));
}

TEST_P(FtpAgainstServer, RefusalsFailWithTheServersText) {
  loginToWritable();
  Status status = driver().run([&] { return ftp().Delete("no-such-file"); }, {ftpDelete});
  EXPECT_EQ(status, makeError(mrProtocol));
  ASSERT_FALSE(driver().errors.empty());
  EXPECT_EQ(driver().errors.back().number, mrProtocol);
  EXPECT_EQ(driver().errors.back().description.substr(0, 3), "550");
  ASSERT_FALSE(driver().progress.empty());
  EXPECT_EQ(driver().progress.back().status, ftpError);

  status = driver().run([&] { return ftp().Rename("no-such-file", "other"); },
                        {ftpRenameFrom, ftpRenameTo});
  EXPECT_EQ(status, makeError(mrProtocol));
  EXPECT_FALSE(fs::exists(local("other")));
  status = driver().run([&] { return ftp().RemoveDirectory("no-such-dir"); }, {ftpRemoveDirectory});
  EXPECT_EQ(status, makeError(mrProtocol));

  // The session stays usable after refusals.
  EXPECT_EQ(driver().run([&] { return ftp().NoOperation(); }, {ftpNoOperation}), 0u) << lastError();
}

TEST_P(FtpAgainstServer, InformationalCommandsReturnTheFullReply) {
  loginToWritable();
  std::string system;
  ASSERT_EQ(ftp().get_System(&system), 0u) << lastError();
  EXPECT_EQ(system.substr(0, 4), "215 ");
  EXPECT_NE(system.find("UNIX"), std::string::npos) << system;
  EXPECT_EQ(system.substr(system.size() - 2), "\r\n");

  Variant status = std::string();
  ASSERT_EQ(driver().run([&] { return ftp().Status(&status); }, {ftpStatus}), 0u) << lastError();
  const std::string& statusText = *status.stringTarget();
  EXPECT_EQ(statusText.substr(0, 4), "211-") << statusText;
  EXPECT_NE(statusText.find("\r\n211 "), std::string::npos) << statusText;

  Variant help = std::string();
  ASSERT_EQ(driver().run([&] { return ftp().Help(&help); }, {ftpHelp}), 0u) << lastError();
  EXPECT_EQ(help.stringTarget()->substr(0, 3), "214") << *help.stringTarget();
  EXPECT_NE(help.stringTarget()->find("RNFR"), std::string::npos) << *help.stringTarget();

  Variant site = std::string();
  ASSERT_EQ(driver().run([&] { return ftp().Site("HELP", &site); }, {ftpSite}), 0u) << lastError();
  EXPECT_EQ(site.stringTarget()->substr(0, 3), "214") << *site.stringTarget();

  Variant raw = std::string();
  ASSERT_EQ(driver().run([&] { return ftp().Command("SYST", &raw); }, {ftpUserCommand}), 0u)
      << lastError();
  EXPECT_EQ(*raw.stringTarget(), system);

  EXPECT_EQ(driver().run([&] { return ftp().NoOperation(); }, {ftpNoOperation}), 0u) << lastError();
}

// vsftpd accepts "REST 100" right after login; pyftpdlib refuses it in ASCII mode (501).
TEST_P(FtpAgainstServer, RestartProbeAsksOncePerLogin) {
  bool expected = GetParam().server == ServerKind::Vsftpd;
  ASSERT_EQ(driver().login(endpoint()), 0u) << lastError();
  driver().progress.clear();
  bool restart = !expected;
  ASSERT_EQ(ftp().get_Restart(&restart), 0u) << lastError();
  EXPECT_EQ(restart, expected);
  std::vector<int32_t> statuses;
  for (const auto& p : driver().progress) {
    if (p.command == ftpRestart) statuses.push_back(p.status);
  }
  // Supported: "REST 100" and then "REST 0" both succeed; refused: one failed probe.
  std::vector<int32_t> expectedStatuses = {ftpError};
  if (expected) expectedStatuses = {ftpOk, ftpOk};
  EXPECT_EQ(statuses, expectedStatuses);

  driver().progress.clear();
  restart = !expected;
  ASSERT_EQ(ftp().get_Restart(&restart), 0u) << lastError();
  EXPECT_EQ(restart, expected);
  EXPECT_TRUE(driver().progress.empty()) << "the cached answer is used";
  EXPECT_EQ(driver().run([&] { return ftp().NoOperation(); }, {ftpNoOperation}), 0u) << lastError();
}

TEST_P(FtpAgainstServer, WrongPasswordFailsWithProtocolError) {
  FtpEndpoint wrong = endpoint();
  wrong.password += "-wrong";
  EXPECT_EQ(driver().login(wrong), makeError(mrProtocol));
  ASSERT_FALSE(driver().errors.empty());
  EXPECT_EQ(driver().errors.back().description.substr(0, 3), "530");
}

TEST_P(FtpAgainstServer, LogoutEndsTheSession) {
  ASSERT_EQ(driver().login(endpoint()), 0u) << lastError();
  driver().logout();
  EXPECT_EQ(driver().state(), tcpClosed);
  bool sawGoodbye = std::any_of(driver().progress.begin(), driver().progress.end(),
                                [](const auto& p) { return p.command == ftpQuit; });
  EXPECT_TRUE(sawGoodbye);
}

INSTANTIATE_TEST_SUITE_P(Servers, FtpAgainstServer,
                         testing::Values(ServerCase{ServerKind::Pyftpd, Engine::Blocking},
                                         ServerCase{ServerKind::Pyftpd, Engine::EventDriven},
                                         ServerCase{ServerKind::Vsftpd, Engine::Blocking},
                                         ServerCase{ServerKind::Vsftpd, Engine::EventDriven}),
                         caseName);

} // namespace
} // namespace kivo::test
