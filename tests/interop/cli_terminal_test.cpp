// The kivoftp tool writing to a terminal: names and replies from the server with their control
// characters escaped (and unchanged into a pipe), binary data refused unless "-o -" says so,
// and no progress bar over data shown on the terminal; the shell's Ctrl-C and its new
// connection after a lost one. Scripted servers and pyftpdlib, both engines.
#include "interop/RelayedServer.h"
#include "interop/ToolRunner.h"
#include "support/PeerServers.h"
#include "support/ScriptedData.h"
#include "support/TerminalProgram.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <tuple>

namespace kivo::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kHostileListing = "-rw-r--r--   1 o g   5 Jan 01 12:00 evil\x1b[2Jname\r\n"
                                        "-rw-r--r--   1 o g   7 Jan 01 12:00 bell\x07\xc2\x9b"
                                        "1m\r\n";

class ToolOnTerminal : public testing::TestWithParam<Engine> {
protected:
  void SetUp() override {
    ASSERT_TRUE(writeTextFile(scratch_ / "password", "p\n", 0600));
    fs::create_directories(work());
  }
  std::string work() const { return scratch_ / "work"; }
  std::string url(const std::string& path = "") const {
    return "ftp://u@127.0.0.1:" + std::to_string(server_.port()) + "/" + path;
  }
  std::vector<std::string> argv(const std::vector<std::string>& words) const {
    std::vector<std::string> all = {"/bin/sh",
                                    "-c",
                                    "cd \"$0\" && exec \"$@\"",
                                    work(),
                                    KIVO_CLI_PATH,
                                    "--password-file",
                                    scratch_ / "password"};
    if (GetParam() == Engine::EventDriven) all.insert(all.end(), {"--timeout", "0"});
    all.insert(all.end(), words.begin(), words.end());
    return all;
  }
  ScriptedServer& scriptListing(ScriptedServer& server, ScriptedData& data) {
    return scriptToolLogin(server)
        .expect("PASV")
        .reply(data.passiveReply())
        .expect("LIST")
        .step("accept", data.accept())
        .reply("150 listing")
        .step("send", data.send(kHostileListing))
        .step("close", data.close())
        .reply("226 done")
        .step("quit", drainUntilClosed());
  }

  ScriptedServer server_;
  TemporaryDirectory scratch_;
};

TEST_P(ToolOnTerminal, ListingNamesAreEscapedOnATerminalAndPassUnchangedIntoAPipe) {
  ScriptedData data;
  scriptListing(server_, data);
  server_.start();
  auto shown = runOnTerminal(argv({"ls", url()}));
  EXPECT_EQ(shown.exitCode, 0) << shown.screen;
  EXPECT_EQ(shown.screen.find('\x1b'), std::string::npos) << "no raw ESC reaches the terminal";
  EXPECT_EQ(shown.screen.find('\x07'), std::string::npos);
  EXPECT_NE(shown.screen.find(" evil\\e[2Jname\n"), std::string::npos) << shown.screen;
  EXPECT_NE(shown.screen.find(" bell\\x07\\u009B1m\n"), std::string::npos) << shown.screen;
  server_.verify();

  ScriptedServer again;
  ScriptedData moreData;
  scriptListing(again, moreData);
  again.start();
  ToolRunner tool(work(), GetParam());
  auto piped = tool({"--password-file", scratch_ / "password", "ls",
                     "ftp://u@127.0.0.1:" + std::to_string(again.port()) + "/"});
  EXPECT_EQ(piped.exitCode, 0) << piped.errors;
  EXPECT_NE(piped.output.find(" evil\x1b[2Jname\n"), std::string::npos) << "a pipe gets the bytes";
}

TEST_P(ToolOnTerminal, QuoteRepliesAreEscapedOnATerminal) {
  scriptToolLogin(server_)
      .expect("STAT")
      .raw("211-status\r\n \x1b]0;title\x07\r\n211 end\r\n")
      .step("quit", drainUntilClosed());
  server_.start();
  auto shown = runOnTerminal(argv({"quote", url(), "STAT"}));
  EXPECT_EQ(shown.exitCode, 0) << shown.screen;
  EXPECT_NE(shown.screen.find("211-status\n \\e]0;title\\x07\n211 end\n"), std::string::npos)
      << shown.screen;
}

TEST_P(ToolOnTerminal, TheTraceIsEscapedOnATerminalAndPassesUnchangedIntoAPipe) {
  auto script = [](ScriptedServer& server) {
    scriptToolLogin(server)
        .expect("DELE x")
        .reply("250 \x1b]0;owned\x07 deleted")
        .step("quit", drainUntilClosed());
  };
  script(server_);
  server_.start();
  auto shown = runOnTerminal(argv({"--trace", "rm", url(), "x"}));
  EXPECT_EQ(shown.exitCode, 0) << shown.screen;
  EXPECT_EQ(shown.screen.find('\x1b'), std::string::npos) << "no raw ESC reaches the terminal";
  EXPECT_EQ(shown.screen.find('\x07'), std::string::npos);
  EXPECT_NE(shown.screen.find("< 250 \\e]0;owned\\x07 deleted\n"), std::string::npos)
      << shown.screen;
  EXPECT_NE(shown.screen.find("> PASS ****\n"), std::string::npos) << shown.screen;
  server_.verify();

  ScriptedServer again;
  script(again);
  again.start();
  ToolRunner tool(work(), GetParam());
  auto piped = tool({"--password-file", scratch_ / "password", "--trace", "rm",
                     "ftp://u@127.0.0.1:" + std::to_string(again.port()) + "/", "x"});
  EXPECT_EQ(piped.exitCode, 0) << piped.errors;
  EXPECT_NE(piped.errors.find("< 250 \x1b]0;owned\x07 deleted\n"), std::string::npos)
      << "a pipe gets the bytes";
}

TEST_P(ToolOnTerminal, BinaryDataIsWrittenToATerminalOnlyWhenDashOSaysSo) {
  auto refused = runOnTerminal(argv({"get", url("f.bin"), "-o", "/dev/tty"}));
  EXPECT_EQ(refused.exitCode, 2);
  EXPECT_NE(refused.screen.find("kivoftp: refusing to write binary data to the terminal "
                                "/dev/tty; use -o - to do it anyway"),
            std::string::npos)
      << refused.screen;

  ScriptedData data;
  scriptToolDownloadOpened(scriptToolLogin(server_), data, "f.bin", "213 12")
      .step("send", data.send("shown-as-is\n"))
      .step("close", data.close())
      .reply("226 done")
      .step("quit", drainUntilClosed());
  server_.start();
  auto shown = runOnTerminal(argv({"get", url("f.bin"), "-o", "-"}));
  EXPECT_EQ(shown.exitCode, 0) << shown.screen;
  EXPECT_EQ(shown.screen, "shown-as-is\n") << "no progress bar over the data";
}

INSTANTIATE_TEST_SUITE_P(Engines, ToolOnTerminal,
                         testing::Values(Engine::Blocking, Engine::EventDriven), engineCaseName);

// The shell on a terminal: Ctrl-C stops the transfer that runs (ABOR) or drops the line being
// typed, twice leaves; a connection lost between two commands is made again by the second.
class ShellTerminal : public testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(writeTextFile(scratch_ / "password", "p\n", 0600));
    fs::create_directories(work());
  }
  std::string work() const { return scratch_ / "work"; }
  std::string state() const { return scratch_ / "state"; }
  /// kivoftp shell on URL with the engine's options and words before the command; the history
  /// goes to a state directory of the test's own.
  std::vector<std::string> shellArgv(const std::string& url, const std::string& passwordFile,
                                     const std::vector<std::string>& words = {}) const {
    std::vector<std::string> all = {"/usr/bin/env", "XDG_STATE_HOME=" + state(), "/bin/sh",
                                    "-c",           "cd \"$0\" && exec \"$@\"",  work(),
                                    KIVO_CLI_PATH,  "--password-file",           passwordFile};
    if (engine() == Engine::EventDriven) all.insert(all.end(), {"--timeout", "0"});
    all.insert(all.end(), words.begin(), words.end());
    all.insert(all.end(), {"shell", url});
    return all;
  }
  std::string scriptedUrl(const ScriptedServer& server) const {
    return "ftp://u@127.0.0.1:" + std::to_string(server.port()) + "/";
  }

  virtual Engine engine() const = 0;

  TemporaryDirectory scratch_;
};

class ShellOnTerminal : public ShellTerminal, public testing::WithParamInterface<Engine> {
protected:
  Engine engine() const override { return GetParam(); }
};

std::string
interruptedCaseName(const testing::TestParamInfo<std::tuple<RelayedKind, Engine>>& info) {
  return std::string(relayedName(std::get<0>(info.param))) +
         (std::get<1>(info.param) == Engine::Blocking ? "Blocking" : "EventDriven");
}

class ShellInterrupted : public ShellTerminal,
                         public testing::WithParamInterface<std::tuple<RelayedKind, Engine>> {
protected:
  Engine engine() const override { return std::get<1>(GetParam()); }
};

// pyftpdlib or vsftpd behind the relay, which drips the download once it has begun: Ctrl-C
// while the progress bar shows sends ABOR, the shell says the transfer was stopped, keeps the
// part, and the same session takes the next command.
TEST_P(ShellInterrupted, CtrlCStopsTheTransferAndTheShellGoesOn) {
  const RelayedKind kind = std::get<0>(GetParam());
  if (auto why = RelayedServer::missing(kind); !why.empty()) GTEST_SKIP() << why;
  FaultRelay::Rule drip;
  drip.link = FaultRelay::Link::data;
  drip.direction = FaultRelay::Direction::toClient;
  drip.atByte = 16384;
  drip.action = FaultRelay::Action::drip;
  drip.milliseconds = 2;
  RelayedServer relayed;
  ASSERT_TRUE(relayed.start(kind, false, {drip})) << relayed.error();
  ASSERT_TRUE(writeTextFile(relayed.remote("big.bin"), std::string(400000, 'b')));
  const FtpEndpoint& endpoint = relayed.endpoint();
  const std::string password = scratch_ / "server-password";
  ASSERT_TRUE(writeTextFile(password, endpoint.password + "\n", 0600));
  const std::string directory = endpoint.writableDirectory;
  const std::string url = "ftp://" + endpoint.user + "@127.0.0.1:" + std::to_string(endpoint.port) +
                          directory + (directory == "/" ? "" : "/");
  const auto began = std::chrono::steady_clock::now();
  auto shown = runOnTerminal(shellArgv(url, password, {"--trace"}), {{"kivoftp> ", "get big.bin\n"},
                                                                     {"%", "\x03", true},
                                                                     {"kivoftp> ", "pwd\n"},
                                                                     {"kivoftp> ", "quit\n"}});
  EXPECT_EQ(shown.exitCode, 0) << shown.screen << "quit leaves with the status of pwd";
  // Not hung on the data still on its way: draining it would take minutes at the relay's pace,
  // and waiting for its end the connection's 10 s linger.
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(8));
  const size_t abort = shown.screen.find("> ABOR\n");
  ASSERT_NE(abort, std::string::npos) << shown.screen;
  const size_t stopped = shown.screen.find("kivoftp: big.bin: interrupted", abort);
  ASSERT_NE(stopped, std::string::npos) << shown.screen;
  EXPECT_NE(shown.screen.find("kivoftp: the partial download is kept in big.bin.part", stopped),
            std::string::npos)
      << shown.screen;
  const size_t pwd = shown.screen.find("> PWD\n", stopped);
  ASSERT_NE(pwd, std::string::npos) << shown.screen;
  EXPECT_NE(shown.screen.find("\n" + directory + "\n", pwd), std::string::npos) << shown.screen;
  EXPECT_EQ(shown.screen.find("> USER", abort), std::string::npos)
      << "the same session goes on: " << shown.screen;
  EXPECT_FALSE(fs::exists(work() + "/big.bin"));
  EXPECT_LT(fs::file_size(work() + "/big.bin.part"), 400000u);
}

// The same for mget: the file in flight is stopped, the rest are not started.
TEST_P(ShellInterrupted, CtrlCStopsAnMgetAndTheShellGoesOn) {
  const RelayedKind kind = std::get<0>(GetParam());
  if (engine() == Engine::EventDriven) GTEST_SKIP() << "mget runs on the blocking engine";
  if (auto why = RelayedServer::missing(kind); !why.empty()) GTEST_SKIP() << why;
  FaultRelay::Rule drip;
  drip.link = FaultRelay::Link::data;
  drip.connection = 0;
  drip.direction = FaultRelay::Direction::toClient;
  drip.atByte = 16384;
  drip.action = FaultRelay::Action::drip;
  drip.milliseconds = 2;
  RelayedServer relayed;
  ASSERT_TRUE(relayed.start(kind, false, {drip})) << relayed.error();
  ASSERT_TRUE(writeTextFile(relayed.remote("one.bin"), std::string(400000, '1')));
  ASSERT_TRUE(writeTextFile(relayed.remote("two.bin"), std::string(400000, '2')));
  const FtpEndpoint& endpoint = relayed.endpoint();
  const std::string password = scratch_ / "server-password";
  ASSERT_TRUE(writeTextFile(password, endpoint.password + "\n", 0600));
  const std::string directory = endpoint.writableDirectory;
  const std::string url = "ftp://" + endpoint.user + "@127.0.0.1:" + std::to_string(endpoint.port) +
                          directory + (directory == "/" ? "" : "/");
  const auto began = std::chrono::steady_clock::now();
  auto shown = runOnTerminal(shellArgv(url, password), {{"kivoftp> ", "mget *.bin\n"},
                                                        {"%", "\x03", true},
                                                        {"kivoftp> ", "pwd\n"},
                                                        {"kivoftp> ", "quit\n"}});
  EXPECT_EQ(shown.exitCode, 0) << shown.screen << "quit leaves with the status of pwd";
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(8));
  EXPECT_NE(shown.screen.find("\n" + directory + "\n"), std::string::npos) << shown.screen;
  EXPECT_FALSE(fs::exists(work() + "/one.bin") && fs::exists(work() + "/two.bin")) << shown.screen;
  EXPECT_NE(shown.screen.find("kivoftp: interrupted: 0 transferred"), std::string::npos)
      << shown.screen;
}

TEST_P(ShellOnTerminal, CtrlCDropsTheLineBeingTypedAndCtrlDLeaves) {
  ScriptedServer server;
  scriptToolLogin(server)
      .expect("PWD")
      .reply("257 \"/\"")
      .expect("PWD")
      .reply("257 \"/home\"")
      .step("quit", drainUntilClosed());
  server.start();
  auto shown = runOnTerminal(shellArgv(scriptedUrl(server), scratch_ / "password"),
                             {{"kivoftp> ", "rm everything"},
                              {"everything", "\x03"},
                              {"kivoftp> ", "pwd\n"},
                              {"/home", "\x04"}});
  EXPECT_EQ(shown.exitCode, 0) << shown.screen;
  EXPECT_NE(shown.screen.find("/home\n"), std::string::npos) << shown.screen;
  server.verify();
  EXPECT_EQ(server.received(),
            (std::vector<std::string>{"USER u", "PASS p", "FEAT", "PWD", "PWD", "QUIT"}))
      << "the line dropped sends nothing";
}

TEST_P(ShellOnTerminal, CtrlCTwiceLeavesWithTheStatusOfTheLastCommand) {
  ScriptedServer server;
  scriptToolLogin(server)
      .expect("PWD")
      .reply("257 \"/\"")
      .expect("CWD nowhere")
      .reply("550 No such directory")
      .step("quit", drainUntilClosed());
  server.start();
  auto shown =
      runOnTerminal(shellArgv(scriptedUrl(server), scratch_ / "password"),
                    {{"kivoftp> ", "cd nowhere\n"}, {"kivoftp> ", "\x03"}, {"kivoftp> ", "\x03"}});
  EXPECT_EQ(shown.exitCode, 6) << shown.screen;
  EXPECT_NE(shown.screen.find("kivoftp: nowhere: 550 No such directory"), std::string::npos)
      << shown.screen;
  server.verify();
  EXPECT_EQ(server.received().back(), "QUIT") << "it logs out as it leaves";
}

// How the server drops the session between two commands.
struct DropCase {
  std::string name;
  std::function<void(ScriptedServer&)> drop;
  std::string reason; ///< what the shell says in parentheses ("" for nothing)
};

class ShellReconnects : public ShellOnTerminal {};

TEST_P(ShellReconnects, ALostConnectionIsMadeAgainByTheNextCommand) {
  const std::vector<DropCase> cases = {
      {"closed", [](ScriptedServer& s) { s.close(); }, ""},
      {"reset", [](ScriptedServer& s) { s.reset(); }, " (connection reset by the server)"},
      {"421", [](ScriptedServer& s) { s.reply("421 Timeout.").close(); }, " (421 Timeout.)"},
  };
  for (const DropCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server;
    scriptToolLogin(server).expect("PWD").reply("257 \"/\"");
    server.expect("CWD pub").reply("250 ok").expect("PWD").reply("257 \"/pub\"");
    c.drop(server);
    server.acceptNext();
    scriptToolLogin(server).expect("CWD /pub").reply("250 ok");
    server.expect("PWD").reply("257 \"/pub\"").step("quit", drainUntilClosed());
    server.start();
    auto shown =
        runOnTerminal(shellArgv(scriptedUrl(server), scratch_ / "password"),
                      {{"kivoftp> ", "cd pub\n"}, {"kivoftp> ", "pwd\n"}, {"kivoftp> ", "quit\n"}});
    EXPECT_EQ(shown.exitCode, 0) << shown.screen;
    const std::string said =
        "kivoftp: the connection to 127.0.0.1:" + std::to_string(server.port()) + " was lost" +
        c.reason + "; logged in again and back in /pub\n";
    const size_t notice = shown.screen.find(said);
    EXPECT_NE(notice, std::string::npos) << shown.screen;
    EXPECT_NE(shown.screen.find("/pub\n", notice + said.size()), std::string::npos) << shown.screen;
    server.verify();
  }
}

// A real server's own idle time-out (421, then it closes) while the shell waits: the next
// command logs in again and goes back to the directory. Each server's endpoint, the directory
// to enter and its 421 text.
struct IdleServer {
  std::string name;
  std::function<std::string(FtpEndpoint*, std::string*)> start; ///< "" or why it cannot run
  std::string directory;
  std::string timeOutReply;
};

enum class IdleKind { Pyftpd, Vsftpd, Proftpd };

class ShellAfterIdleTimeOut : public ShellTerminal,
                              public testing::WithParamInterface<std::tuple<IdleKind, Engine>> {
protected:
  Engine engine() const override { return std::get<1>(GetParam()); }
};

std::string idleCaseName(const testing::TestParamInfo<std::tuple<IdleKind, Engine>>& info) {
  static const char* const names[] = {"Pyftpd", "Vsftpd", "Proftpd"};
  return std::string(names[static_cast<int>(std::get<0>(info.param))]) +
         (std::get<1>(info.param) == Engine::Blocking ? "Blocking" : "EventDriven");
}

TEST_P(ShellAfterIdleTimeOut, TheNextCommandLogsInAgainAndReturnsToTheDirectory) {
  PyFtpdServer pyftpd;
  VsftpdServer vsftpd;
  ProftpdServer proftpd;
  auto skipOrFail = [](const std::string& missing, bool started, const std::string& error) {
    return !missing.empty() ? "skipped: " + missing : started ? "" : "failed: " + error;
  };
  const std::vector<IdleServer> servers = {
      {"pyftpdlib",
       [&](FtpEndpoint* endpoint, std::string* directory) {
         PyFtpdServer::Options options;
         options.idleTimeoutSeconds = 1;
         const std::string missing = PyFtpdServer::missing();
         const std::string why =
             skipOrFail(missing, missing.empty() && pyftpd.start(options), pyftpd.error());
         if (why.empty()) fs::create_directories(pyftpd.root() + "/" + *directory);
         *endpoint = pyftpd.endpoint();
         return why;
       },
       "pub", "421 Control connection timed out."},
      {"vsftpd",
       [&](FtpEndpoint* endpoint, std::string*) {
         VsftpdServer::Options options;
         options.idleTimeoutSeconds = 1;
         const std::string missing = VsftpdServer::missing();
         const std::string why =
             skipOrFail(missing, missing.empty() && vsftpd.start(options), vsftpd.error());
         *endpoint = vsftpd.endpoint();
         return why;
       },
       "upload", "421 Timeout."},
      {"proftpd",
       [&](FtpEndpoint* endpoint, std::string* directory) {
         ProftpdServer::Options options;
         options.tls = false;
         options.idleTimeoutSeconds = 1;
         const std::string missing = ProftpdServer::missing();
         const std::string why =
             skipOrFail(missing, missing.empty() && proftpd.start(options), proftpd.error());
         if (why.empty()) fs::create_directories(proftpd.root() + "/" + *directory);
         *endpoint = proftpd.endpoint();
         return why;
       },
       "pub", "421 Idle timeout (1 seconds): closing control connection"},
  };
  IdleServer server = servers.at(static_cast<size_t>(std::get<0>(GetParam())));
  {
    FtpEndpoint endpoint;
    if (const std::string why = server.start(&endpoint, &server.directory); !why.empty()) {
      if (why.rfind("skipped: ", 0) == 0) GTEST_SKIP() << why;
      FAIL() << why;
    }
    const std::string password = scratch_ / "server-password";
    ASSERT_TRUE(writeTextFile(password, endpoint.password + "\n", 0600));
    const std::string url =
        "ftp://" + endpoint.user + "@127.0.0.1:" + std::to_string(endpoint.port) + "/";
    auto shown =
        runOnTerminal(shellArgv(url, password), {{"kivoftp> ", "cd " + server.directory + "\n"},
                                                 {"kivoftp> ", "!sleep 1.5\n"},
                                                 {"kivoftp> ", "pwd\n"},
                                                 {"kivoftp> ", "quit\n"}});
    EXPECT_EQ(shown.exitCode, 0) << shown.screen;
    const std::string said =
        "kivoftp: the connection to 127.0.0.1:" + std::to_string(endpoint.port) + " was lost (" +
        server.timeOutReply + "); logged in again and back in /" + server.directory + "\n";
    const size_t notice = shown.screen.find(said);
    EXPECT_NE(notice, std::string::npos) << shown.screen;
    EXPECT_NE(shown.screen.find("/" + server.directory + "\n", notice + said.size()),
              std::string::npos)
        << shown.screen;
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, ShellOnTerminal,
                         testing::Values(Engine::Blocking, Engine::EventDriven), engineCaseName);
INSTANTIATE_TEST_SUITE_P(Servers, ShellInterrupted,
                         testing::Combine(testing::Values(RelayedKind::Pyftpd, RelayedKind::Vsftpd),
                                          testing::Values(Engine::Blocking, Engine::EventDriven)),
                         interruptedCaseName);
INSTANTIATE_TEST_SUITE_P(Engines, ShellReconnects,
                         testing::Values(Engine::Blocking, Engine::EventDriven), engineCaseName);
INSTANTIATE_TEST_SUITE_P(Servers, ShellAfterIdleTimeOut,
                         testing::Combine(testing::Values(IdleKind::Pyftpd, IdleKind::Vsftpd,
                                                          IdleKind::Proftpd),
                                          testing::Values(Engine::Blocking, Engine::EventDriven)),
                         idleCaseName);

} // namespace
} // namespace kivo::test
