// The kivoftp tool against scripted servers, for what a real server does not do on request:
// go silent, send a file short, answer SIZE with nonsense, put control characters in its texts,
// and for the exact bytes of an ASCII upload. Both engines.
#include "interop/ToolRunner.h"
#include "support/ScriptedData.h"
#include "support/SmallFileSystem.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

namespace kivo::test {
namespace {

namespace fs = std::filesystem;

class ToolAgainstScript : public testing::TestWithParam<Engine> {
protected:
  void SetUp() override {
    ASSERT_TRUE(writeTextFile(scratch_ / "password", "p\n", 0600));
    fs::create_directories(work());
    server_.setStepTimeout(std::chrono::milliseconds(15000));
  }

  std::string work() const { return scratch_ / "work"; }
  std::string url(const std::string& path = "") const {
    return "ftp://u@127.0.0.1:" + std::to_string(server_.port()) + "/" + path;
  }
  ProgramResult kivoftp(std::vector<std::string> words) const {
    words.insert(words.begin(), {"--password-file", scratch_ / "password"});
    return tool_(words);
  }

  ScriptedServer server_;
  TemporaryDirectory scratch_;
  ToolRunner tool_{scratch_ / "work", GetParam()};
};

TEST_P(ToolAgainstScript, PwdEndsWithinTheTimeoutWhenTheServerGoesSilent) {
  // --timeout 0 (the event-driven engine) sets no limit of the user's to keep to.
  if (GetParam() == Engine::EventDriven) GTEST_SKIP() << "the event-driven engine has no --timeout";
  scriptToolLogin(server_).expect("PWD").step("silent", drainUntilClosed());
  server_.start();
  auto result = kivoftp({"--timeout", "1500", "pwd", url()});
  EXPECT_EQ(result.exitCode, 4);
  EXPECT_EQ(result.errors, "kivoftp: 127.0.0.1:" + std::to_string(server_.port()) +
                               ": no answer in time (error 10060)\n");
  EXPECT_LT(tool_.lastSeconds(), 8.0) << "the directory's own 30 s wait was not used";
}

TEST_P(ToolAgainstScript, TheDirectoryChangeEndsWithinTheTimeout) {
  if (GetParam() == Engine::EventDriven) GTEST_SKIP() << "the event-driven engine has no --timeout";
  scriptToolLogin(server_).expect("CWD deep").step("silent", drainUntilClosed());
  server_.start();
  auto result = kivoftp({"--timeout", "1500", "ls", url("deep")});
  EXPECT_EQ(result.exitCode, 4);
  EXPECT_EQ(result.errors, "kivoftp: 127.0.0.1:" + std::to_string(server_.port()) +
                               ": no answer in time (error 10060)\n");
  EXPECT_LT(tool_.lastSeconds(), 8.0);
}

TEST_P(ToolAgainstScript, AShortDownloadIsIncomplete) {
  ScriptedData data;
  scriptToolDownloadOpened(scriptToolLogin(server_), data, "f.bin", "213 1000")
      .step("send", data.send(std::string(600, 'x')))
      .step("close", data.close())
      .reply("226 done")
      .step("quit", drainUntilClosed());
  server_.start();
  // Without retries (the script answers one attempt).
  auto result = kivoftp({"--retry", "0", "get", url("f.bin")});
  EXPECT_EQ(result.exitCode, 8);
  EXPECT_EQ(result.errors,
            "kivoftp: f.bin: Download incomplete: 600 of 1000 bytes received (error 11101)\n"
            "kivoftp: the partial download is kept in f.bin.part (600 bytes): get --resume "
            "continues it\n");
  EXPECT_FALSE(fs::exists(work() + "/f.bin")) << "no file that looks complete";
  EXPECT_EQ(readTextFile(work() + "/f.bin.part"), std::string(600, 'x'));
}

// A download the server refuses leaves the local file as it was, named by the URL or by -o,
// and makes no part.
TEST_P(ToolAgainstScript, ARefusedDownloadLeavesTheLocalFileAsItWas) {
  for (const bool output : {false, true}) {
    SCOPED_TRACE(output ? "-o g.bin" : "f.bin");
    const std::string name = output ? "g.bin" : "f.bin";
    ASSERT_TRUE(writeTextFile(work() + "/" + name, "precious\n"));
    ScriptedServer server;
    ScriptedData data;
    scriptToolLogin(server)
        .expect("TYPE I")
        .reply("200 binary")
        .expect("SIZE f.bin")
        .reply("213 9")
        .expect("PASV")
        .reply(data.passiveReply())
        .expect("RETR f.bin")
        .step("accept", data.accept())
        .reply("550 f.bin: Permission denied")
        .step("close", data.close())
        .step("quit", drainUntilClosed());
    server.start();
    std::vector<std::string> words = {"--password-file", scratch_ / "password", "get",
                                      "ftp://u@127.0.0.1:" + std::to_string(server.port()) +
                                          "/f.bin"};
    if (output) words.insert(words.end(), {"-o", "g.bin"});
    auto result = tool_(words);
    server.verify();
    EXPECT_EQ(result.exitCode, 6) << result.errors;
    EXPECT_EQ(result.errors, "kivoftp: f.bin: 550 f.bin: Permission denied (error 11101)\n");
    EXPECT_EQ(readTextFile(work() + "/" + name), "precious\n");
    EXPECT_FALSE(fs::exists(work() + "/" + name + ".part"));
  }
}

// A permanent refusal of the download is not tried again, whatever --retry says: one RETR,
// then QUIT, no retry line, and the server's reply in the message.
TEST_P(ToolAgainstScript, APermanentRefusalIsNotRetried) {
  for (const std::string reply :
       {"530 Not logged in", "550 f.bin: Permission denied", "553 File name not allowed",
        "500 Unknown command", "501 Bad argument", "552 Quota exceeded"}) {
    SCOPED_TRACE(reply);
    ScriptedServer server;
    ScriptedData data;
    scriptToolLogin(server)
        .expect("TYPE I")
        .reply("200 binary")
        .expect("SIZE f.bin")
        .reply("213 9")
        .expect("PASV")
        .reply(data.passiveReply())
        .expect("RETR f.bin")
        .step("accept", data.accept())
        .reply(reply)
        .step("close", data.close())
        .step("quit", drainUntilClosed());
    server.start();
    auto result =
        tool_({"--password-file", scratch_ / "password", "--retry", "5", "--retry-delay", "10",
               "get", "ftp://u@127.0.0.1:" + std::to_string(server.port()) + "/f.bin"});
    server.verify();
    EXPECT_NE(result.exitCode, 0);
    EXPECT_EQ(result.errors.find("retry"), std::string::npos) << result.errors;
    EXPECT_NE(result.errors.find(reply), std::string::npos) << result.errors;
  }
}

TEST_P(ToolAgainstScript, PutResumeNeverTrustsASizeThatIsNoSize) {
  ASSERT_TRUE(writeTextFile(work() + "/up.bin", std::string(300, 'u')));
  for (const std::string reply : {"213 -1", "213 12abc", "213 +5", "213 99999999999999999999"}) {
    ScriptedServer server;
    scriptToolLogin(server)
        .expect("TYPE I")
        .reply("200 binary")
        .expect("SIZE up.bin")
        .reply(reply)
        .expect("QUIT")
        .reply("221 bye")
        .close();
    server.start();
    auto result = tool_({"--password-file", scratch_ / "password", "put", "--resume", "up.bin",
                         "ftp://u@127.0.0.1:" + std::to_string(server.port()) + "/"});
    EXPECT_EQ(result.exitCode, 6) << reply;
    EXPECT_EQ(result.errors, "kivoftp: up.bin: the server's SIZE reply holds no size: " + reply +
                                 " (error 11101)\n");
    EXPECT_EQ(result.output, "");
    server.verify();
    const auto lines = server.received();
    EXPECT_TRUE(std::none_of(lines.begin(), lines.end(),
                             [](const std::string& l) { return l.rfind("APPE", 0) == 0; }));
  }
}

// The upload of name (PASV, STOR, the bytes, 226) as the tool makes it after the login: TYPE I
// first; data receives what was sent.
ScriptedServer& scriptToolUpload(ScriptedServer& server, ScriptedData& data,
                                 const std::string& name) {
  return server.expect("TYPE I")
      .reply("200 binary")
      .expect("PASV")
      .reply(data.passiveReply())
      .expect("STOR " + name)
      .step("accept", data.accept())
      .reply("150 send")
      .step("receive", data.receiveAll())
      .reply("226 stored");
}

struct SizeCheckCase {
  const char* name;
  const char* sizeReply; // nullptr: no SIZE is asked (--no-verify)
  int exitCode;
  const char* errors;
};

class PutSizeCheck : public ToolAgainstScript {};

// After a binary upload the tool asks the server's SIZE: a size that differs from what was
// sent fails the upload (exit status 11) naming the file; a server that cannot tell is taken
// at its word; --no-verify asks nothing.
TEST_P(PutSizeCheck, ComparesTheServersSizeWithTheBytesSent) {
  ASSERT_TRUE(writeTextFile(work() + "/up.bin", std::string(1000, 'u')));
  for (const SizeCheckCase& c :
       {SizeCheckCase{"short", "213 600", 11,
                      "kivoftp: up.bin: verification failed: the server has 600 bytes, 1000 "
                      "were sent (error 11105)\n"},
        SizeCheckCase{"whole", "213 1000", 0, ""},
        SizeCheckCase{"refused", "550 SIZE not allowed here", 0, ""},
        SizeCheckCase{"unchecked", nullptr, 0, ""}}) {
    SCOPED_TRACE(c.name);
    ScriptedServer server;
    ScriptedData data;
    scriptToolUpload(scriptToolLogin(server), data, "up.bin");
    if (c.sizeReply) server.expect("SIZE up.bin").reply(c.sizeReply);
    server.step("quit", drainUntilClosed());
    server.start();
    std::vector<std::string> words = {"--password-file", scratch_ / "password", "put", "up.bin",
                                      "ftp://u@127.0.0.1:" + std::to_string(server.port()) + "/"};
    if (!c.sizeReply) words.push_back("--no-verify");
    auto result = tool_(words);
    server.verify();
    EXPECT_EQ(result.exitCode, c.exitCode) << result.errors;
    EXPECT_EQ(result.errors, c.errors);
    EXPECT_EQ(result.output, c.exitCode == 0 ? "uploaded up.bin to up.bin (1000 bytes)\n" : "");
    EXPECT_EQ(data.received().size(), 1000u);
    const auto lines = server.received();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "SIZE up.bin"), c.sizeReply ? 1 : 0);
  }
}

// Standard input from a pipe: the check compares with the bytes that went through it; with
// --verify, with a copy of exactly what was sent.
TEST_P(PutSizeCheck, StandardInputFromAPipeIsComparedWithTheBytesSent) {
  const std::string input(70000, 'p');
  ASSERT_TRUE(writeTextFile(work() + "/input", input));
  struct Case {
    bool verify;
    size_t serverSize;
    int exitCode;
  };
  for (const Case& c : {Case{false, input.size(), 0}, Case{false, input.size() - 1, 11},
                        Case{true, input.size(), 0}}) {
    const bool verify = c.verify;
    SCOPED_TRACE((verify ? "--verify " : "the size check ") + std::to_string(c.serverSize));
    ScriptedServer server;
    ScriptedData data;
    scriptToolUpload(scriptToolLogin(server), data, "in.bin")
        .expect("SIZE in.bin")
        .reply("213 " + std::to_string(c.serverSize))
        .step("quit", drainUntilClosed());
    server.start();
    std::vector<std::string> argv = {"/bin/sh",
                                     "-c",
                                     "cd \"$0\" && cat input | exec \"$@\"",
                                     work(),
                                     KIVO_CLI_PATH,
                                     "--password-file",
                                     scratch_ / "password"};
    if (GetParam() == Engine::EventDriven) argv.insert(argv.end(), {"--timeout", "0"});
    argv.insert(argv.end(),
                {"put", "-", "ftp://u@127.0.0.1:" + std::to_string(server.port()) + "/in.bin"});
    if (verify) argv.push_back("--verify");
    auto result = runProgram(argv, 30000);
    server.verify();
    EXPECT_EQ(result.exitCode, c.exitCode) << result.errors;
    EXPECT_EQ(data.received().size(), input.size());
    if (c.exitCode != 0) {
      EXPECT_EQ(result.errors, "kivoftp: in.bin: verification failed: the server has 69999 bytes, "
                               "70000 were sent (error 11105)\n");
    }
    if (verify) {
      EXPECT_NE(result.output.find("\nverified standard input: size 70000\n"), std::string::npos)
          << result.output;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, PutSizeCheck,
                         testing::Values(Engine::Blocking, Engine::EventDriven), engineCaseName);

TEST_P(ToolAgainstScript, ControlCharactersFromTheServerAreEscaped) {
  scriptToolLogin(server_)
      .expect("DELE x")
      .reply("550 \x1b[2J\x1b]0;owned\x07 gone")
      .step("quit", drainUntilClosed());
  server_.start();
  auto result = kivoftp({"rm", url(), "x"});
  EXPECT_EQ(result.exitCode, 6);
  EXPECT_EQ(result.errors, "kivoftp: x: 550 \\e[2J\\e]0;owned\\x07 gone (error 11101)\n");
}

TEST_P(ToolAgainstScript, AnAsciiUploadSendsCrLf) {
  ASSERT_TRUE(writeTextFile(work() + "/t.txt", "one\ntwo\r\nthree\n"));
  ScriptedData data;
  scriptToolLogin(server_)
      .expect("PASV")
      .reply(data.passiveReply())
      .expect("STOR t.txt")
      .step("accept", data.accept())
      .reply("150 send")
      .step("receive", data.receiveAll())
      .reply("226 stored")
      .step("quit", drainUntilClosed());
  server_.start();
  auto result = kivoftp({"--ascii", "put", "t.txt", url()});
  EXPECT_EQ(result.exitCode, 0) << result.errors;
  server_.verify();
  EXPECT_EQ(data.received(), "one\r\ntwo\r\nthree\r\n");
}

TEST_P(ToolAgainstScript, TheProgressBarIsRedrawnWhileNoDataArrives) {
  ScriptedData data;
  scriptToolDownloadOpened(scriptToolLogin(server_), data, "slow.bin", "213 2000")
      .step("first half", data.send(std::string(1000, 's')))
      .step("stall",
            [](ScriptContext&) {
              std::this_thread::sleep_for(std::chrono::milliseconds(1200));
              return std::string();
            })
      .step("second half", data.send(std::string(1000, 's')))
      .step("close", data.close())
      .reply("226 done")
      .step("quit", drainUntilClosed());
  server_.start();
  auto result = kivoftp({"--progress", "get", url("slow.bin")});
  EXPECT_EQ(result.exitCode, 0) << result.errors;
  // Two chunks give two events; the timer redraws every 200 ms during the stall.
  const auto redraws = std::count(result.errors.begin(), result.errors.end(), '\r');
  EXPECT_GE(redraws, 4) << result.errors;
  EXPECT_NE(result.errors.find("1000 B / 2.0 KiB  50%"), std::string::npos) << result.errors;
}

// mget runs on the blocking engine only.
class MultiFileAgainstScript : public testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(writeTextFile(scratch_ / "password", "p\n", 0600));
    fs::create_directories(work());
    server_.setStepTimeout(std::chrono::milliseconds(15000));
  }
  std::string work() const { return scratch_ / "work"; }
  std::string url() const { return "ftp://u@127.0.0.1:" + std::to_string(server_.port()) + "/"; }
  ProgramResult kivoftp(std::vector<std::string> words) const {
    words.insert(words.begin(), {"--password-file", scratch_ / "password"});
    return tool_(words);
  }
  /// The login, the tool's PWD and the library's.
  ScriptedServer& scriptStart() {
    return scriptToolLogin(server_)
        .expect("PWD")
        .reply("257 \"/home\" is the current directory")
        .expect("PWD")
        .reply("257 \"/home\" is the current directory");
  }
  /// PASV and the listing command (LIST with argument), then the accepted data connection and
  /// the 150; the caller scripts the rest.
  ScriptedServer& scriptListingOpened(ScriptedData& data, const std::string& argument) {
    return server_.expect("PASV")
        .reply(data.passiveReply())
        .expect(argument.empty() ? "LIST" : "LIST " + argument)
        .step("accept", data.accept())
        .reply("150 listing");
  }

  ScriptedServer server_;
  TemporaryDirectory scratch_;
  ToolRunner tool_{scratch_ / "work", Engine::Blocking};
};

class MgetRefusedListing : public MultiFileAgainstScript,
                           public testing::WithParamInterface<bool> {};

// A listing that fails fails the mget with its own reason and exit status, also with the pool
// (--parallel): the pattern refused, then the plain listing the tool asks for next refused too.
TEST_P(MgetRefusedListing, FailsWithTheServersReply) {
  ScriptedData data;
  scriptStart();
  scriptListingOpened(data, "*.txt").reply("550 No files found").step("close", data.close());
  scriptListingOpened(data, "").reply("550 Permission denied").step("close", data.close());
  server_.expect("CWD /home").reply("250 ok").step("quit", drainUntilClosed());
  server_.start();
  std::vector<std::string> words = {"mget", url(), "*.txt"};
  if (GetParam()) words.insert(words.begin(), {"--parallel", "2"});
  auto result = kivoftp(words);
  server_.verify();
  EXPECT_EQ(result.exitCode, 6) << result.errors;
  EXPECT_EQ(result.errors, "kivoftp: Cannot list *.txt: 550 Permission denied (error 11101)\n");
  EXPECT_EQ(result.output.find("nothing matches"), std::string::npos) << result.output;
}

INSTANTIATE_TEST_SUITE_P(Sessions, MgetRefusedListing, testing::Bool(),
                         [](const auto& info) { return info.param ? "Parallel" : "One"; });

// The listing's 226 after the time-out: the mget fails as a silent server does.
TEST_F(MultiFileAgainstScript, AListingWhoseFinalReplyComesLateFailsWithTheTimeOut) {
  ScriptedData data;
  scriptStart();
  scriptListingOpened(data, "*.txt")
      .step("send", data.send("-rw-r--r-- 1 u g 3 Jan 01 12:00 a.txt\r\n"))
      .step("close", data.close())
      .step("late 226",
            [](ScriptContext& context) {
              std::this_thread::sleep_for(std::chrono::milliseconds(2500));
              context.sendAll("226 done\r\n");
              return std::string();
            })
      .step("quit", drainUntilClosed());
  server_.start();
  auto result = kivoftp({"--timeout", "1000", "mget", url(), "*.txt"});
  EXPECT_EQ(result.exitCode, 4) << result.errors;
  EXPECT_EQ(result.errors, "kivoftp: 127.0.0.1:" + std::to_string(server_.port()) +
                               ": no answer in time (error 10060)\n");
  EXPECT_EQ(result.output.find("nothing matches"), std::string::npos) << result.output;
  EXPECT_FALSE(fs::exists(work() + "/a.txt"));
}

// A full disk ends the mget with its error (exit status 7); the file that met it says why on
// its line, and no further file is asked for.
TEST_F(MultiFileAgainstScript, AFullDiskEndsTheCallWithItsError) {
  const std::string destination = scratch_ / "small";
  fs::create_directories(destination);
  SmallFileSystem small(destination, 64);
  if (!small.mounted()) GTEST_SKIP() << "no tmpfs here: " << small.refusal();
  const std::string first(40000, 'a');
  const std::string second(2000000, 'b');
  ScriptedData data;
  scriptStart();
  scriptListingOpened(data, "*.bin")
      .step("send", data.send("-rw-r--r-- 1 u g 40000 Jan 01 12:00 a.bin\r\n"
                              "-rw-r--r-- 1 u g 2000000 Jan 01 12:00 b.bin\r\n"
                              "-rw-r--r-- 1 u g 3 Jan 01 12:00 c.bin\r\n"))
      .step("close", data.close())
      .reply("226 done")
      .expect("CWD /home")
      .reply("250 ok");
  scriptToolDownloadOpened(server_, data, "a.bin", "")
      .step("send", data.send(first))
      .step("close", data.close())
      .reply("226 done")
      .expect("PASV")
      .reply(data.passiveReply())
      .expect("RETR b.bin")
      .step("accept", data.accept())
      .reply("150 go")
      .step("send", data.sendUntilClosed(second))
      .reply("426 Transfer aborted")
      .step("quit", drainUntilClosed());
  server_.start();
  auto result = kivoftp({"mget", url(), "*.bin", "-d", destination});
  server_.verify();
  EXPECT_EQ(result.exitCode, 7) << result.errors;
  const std::string cannot = "Cannot write " + destination + "/b.bin: No space left on device";
  EXPECT_EQ(result.errors, "kivoftp: " + cannot + " (error 11102)\n");
  EXPECT_NE(result.output.find("get a.bin (40000 bytes)\nfailed b.bin: not retrieved: " + cannot +
                               "\n1 transferred, 0 skipped, 1 failed"),
            std::string::npos)
      << result.output;
}

// After an mput each directory written to is listed once (MLSD where FEAT offers it): a size
// that differs from the local file's fails the call (exit status 11) naming the file;
// --no-verify lists nothing.
TEST_F(MultiFileAgainstScript, MputChecksTheSizesWithOneListingOfEachDirectory) {
  fs::create_directories(work() + "/up/sub");
  ASSERT_TRUE(writeTextFile(work() + "/up/a.bin", std::string(1000, 'a')));
  ASSERT_TRUE(writeTextFile(work() + "/up/b.bin", std::string(10, 'b')));
  ASSERT_TRUE(writeTextFile(work() + "/up/sub/c.bin", std::string(5, 'c')));
  struct Case {
    const char* name;
    bool machine; // FEAT offers MLST
    bool check;   // else --no-verify
  };
  for (const Case& c :
       {Case{"list", false, true}, Case{"mlsd", true, true}, Case{"unchecked", false, false}}) {
    SCOPED_TRACE(c.name);
    ScriptedServer server;
    ScriptedData data;
    server.reply("220 ready").expect("USER u").reply("331 pw").expect("PASS p").reply("230 in");
    server.expect("FEAT");
    server.raw(c.machine ? "211-Features:\r\n MLST type*;size*;\r\n211 End\r\n"
                         : "211 No features\r\n");
    // Read once at the start, where a new login after a lost connection returns; the tree
    // walk needs it then too.
    server.expect("PWD").reply("257 \"/\" here");
    auto upload = [&](const std::string& name, bool typed) {
      if (typed) server.expect("TYPE I").reply("200 binary");
      server.expect("PASV").reply(data.passiveReply()).expect("STOR " + name);
      server.step("accept", data.accept()).reply("150 send").step("receive", data.receiveAll());
      server.reply("226 stored");
    };
    upload("a.bin", true);
    upload("b.bin", false);
    server.expect("CWD sub").reply("250 ok");
    server.expect("CWD /").reply("250 ok");
    upload("sub/c.bin", false);
    auto listing = [&](const std::string& path, const std::string& text) {
      server.expect("PASV").reply(data.passiveReply());
      server.expect((c.machine ? "MLSD" : "LIST") + std::string(path.empty() ? "" : " ") + path);
      server.step("accept", data.accept()).reply("150 listing").step("send", data.send(text));
      server.step("close", data.close()).reply("226 done");
    };
    if (c.check && c.machine) {
      listing("", "type=file;size=999; a.bin\r\ntype=file;size=10; b.bin\r\n"
                  "type=dir; sub\r\n");
      listing("sub", "type=file;size=5; c.bin\r\n");
    } else if (c.check) {
      listing("", "-rw-r--r-- 1 u g 999 Jan 01 12:00 a.bin\r\n"
                  "-rw-r--r-- 1 u g 10 Jan 01 12:00 b.bin\r\n");
      listing("sub", "-rw-r--r-- 1 u g 5 Jan 01 12:00 c.bin\r\n");
    }
    server.step("quit", drainUntilClosed());
    server.start();
    std::vector<std::string> words = {"--password-file",
                                      scratch_ / "password",
                                      "mput",
                                      "ftp://u@127.0.0.1:" + std::to_string(server.port()) + "/",
                                      "*",
                                      "-C",
                                      work() + "/up"};
    if (!c.check) words.push_back("--no-verify");
    auto result = tool_(words);
    server.verify();
    if (c.check) {
      EXPECT_EQ(result.exitCode, 11) << result.errors;
      EXPECT_EQ(result.errors, "kivoftp: verification failed: a.bin: 999 bytes on the server, "
                               "1000 here (error 11105)\n");
      EXPECT_NE(result.output.find("\nfailed a.bin: verification failed: 999 bytes on the "
                                   "server, 1000 here\n2 transferred, 0 skipped, 1 failed"),
                std::string::npos)
          << result.output;
    } else {
      EXPECT_EQ(result.exitCode, 0) << result.errors;
    }
  }
}

// A listing that succeeded and matched nothing: the line says so and the call fails with it.
TEST_F(MultiFileAgainstScript, APatternThatMatchesNothingFailsTheCall) {
  ScriptedData data;
  scriptStart();
  scriptListingOpened(data, "*.txt").step("close", data.close()).reply("226 done");
  scriptListingOpened(data, "")
      .step("send", data.send("-rw-r--r-- 1 u g 3 Jan 01 12:00 other.bin\r\n"))
      .step("close", data.close())
      .reply("226 done");
  server_.expect("CWD /home").reply("250 ok").step("quit", drainUntilClosed());
  server_.start();
  auto result = kivoftp({"mget", url(), "*.txt"});
  server_.verify();
  EXPECT_EQ(result.exitCode, 6) << result.errors;
  EXPECT_EQ(result.errors, "kivoftp: *.txt: nothing matches on the server\n");
  EXPECT_EQ(result.output.rfind("skipped *.txt: nothing matches on the server\n", 0), 0u)
      << result.output;
}

// The command lines of the processes running the tool against the server on port, each with
// its arguments joined by blanks.
std::vector<std::string> toolCommandLines(int port) {
  std::vector<std::string> found;
  const std::string endpoint = "127.0.0.1:" + std::to_string(port);
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::string line = readTextFile(entry.path() / "cmdline");
    std::replace(line.begin(), line.end(), '\0', ' ');
    if (line.rfind(KIVO_CLI_PATH " ", 0) == 0 && line.find(endpoint) != std::string::npos)
      found.push_back(line);
  }
  return found;
}

TEST_P(ToolAgainstScript, TheUrlsPasswordsDoNotShowInTheProcessList) {
  const int port = server_.port();
  // The server plays an FTP-level proxy that logs in itself, then logs in to the server.
  server_.reply("220 proxy ready")
      .expect("USER pu")
      .reply("331 proxy password")
      .expect("PASS pr0xy")
      .reply("230 proxy in")
      .expect("USER u@files.test:2121")
      .reply("331 pw")
      .expect("PASS s3cret@pw")
      .reply("230 in")
      .expect("FEAT")
      .reply("211 No features")
      .expect("PWD")
      .step("process list",
            [port](ScriptContext&) {
              const std::vector<std::string> lines = toolCommandLines(port);
              if (lines.size() != 1) return "found " + std::to_string(lines.size()) + " tools";
              if (lines[0].find("s3cret") != std::string::npos ||
                  lines[0].find("pr0xy") != std::string::npos)
                return "a password shows: " + lines[0];
              if (lines[0].find("ftp://u:") == std::string::npos ||
                  lines[0].find("userlogin://pu:") == std::string::npos)
                return "the URLs are gone: " + lines[0];
              return std::string();
            })
      .reply("257 \"/\" here")
      .step("quit", drainUntilClosed());
  server_.start();
  auto result = tool_({"--proxy=userlogin://pu:pr0xy@127.0.0.1:" + std::to_string(port), "pwd",
                       "ftp://u:s3cret%40pw@files.test:2121/"});
  EXPECT_EQ(result.exitCode, 0) << result.errors;
  EXPECT_EQ(result.output, "/\n");
  server_.verify();
}

// A server that reads no command after PASV until the data connection exists (as Twisted's
// does): get --resume, whose REST follows PASV, continues the part instead of waiting for a
// 350 that cannot come.
TEST_P(ToolAgainstScript, GetResumeFromAServerThatWaitsForTheDataConnection) {
  const std::string whole = patternBytes(70000);
  ASSERT_TRUE(writeTextFile(work() + "/f.bin.part", whole.substr(0, 69000)));
  const size_t restart = 69000 - 64 * 1024;
  ScriptedData data;
  server_.setStepTimeout(std::chrono::milliseconds(3000));
  // What the tool asks before the transfer (types, sizes, times) is answered as it comes.
  const std::string passive = data.passiveReply();
  scriptToolLogin(server_)
      .step("answer until PASV",
            [passive](ScriptContext& context) -> std::string {
              std::string line;
              while (context.readLine(&line, std::chrono::milliseconds(3000))) {
                if (line == "PASV") return context.sendAll(passive + "\r\n") ? "" : "gone";
                const std::string verb = line.substr(0, 4);
                const char* reply = verb == "TYPE"   ? "200 binary\r\n"
                                    : verb == "SIZE" ? "213 70000\r\n"
                                                     : "502 not here\r\n";
                if (!context.sendAll(reply)) return "gone";
              }
              return "no PASV came";
            })
      .step("accept before reading on", data.accept())
      .expect("REST " + std::to_string(restart))
      .reply("350 Restarting")
      .expect("RETR f.bin")
      .reply("150 opening")
      .step("send", data.send(whole.substr(restart)))
      .step("close", data.close())
      .reply("226 done")
      .step("quit", drainUntilClosed());
  server_.start();
  auto result = kivoftp({"get", "--resume", url("f.bin")});
  EXPECT_EQ(result.exitCode, 0) << result.errors;
  EXPECT_LT(tool_.lastSeconds(), 4.0) << "not hung";
  server_.verify();
  EXPECT_TRUE(readTextFile(work() + "/f.bin") == whole) << "the file is not the server's";
}

INSTANTIATE_TEST_SUITE_P(Engines, ToolAgainstScript,
                         testing::Values(Engine::Blocking, Engine::EventDriven), engineCaseName);

} // namespace
} // namespace kivo::test
