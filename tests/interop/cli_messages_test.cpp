// The kivoftp tool's messages and exit statuses: every failure names what failed and why,
// then the library's code; each kind of failure has its own exit status. Against pyftpdlib and
// against scripted servers for what a real server will not do (silence, short data, bad sizes,
// control characters), in both engines.
#include "interop/ToolRunner.h"
#include "support/ScriptedData.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace kivo::test {
namespace {

namespace fs = std::filesystem;

bool endsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// A port on 127.0.0.1 where nothing listens: a tool that connected would fail with 4.
std::string refusedUrl(const std::string& path = "") {
  return "ftp://u@127.0.0.1:" + std::to_string(freeLocalPort()) + "/" + path;
}

using ToolMessages = ToolAgainstPyftpd;

TEST_P(ToolMessages, ARefusedConnectionNamesHostAndPort) {
  const int port = freeLocalPort();
  auto result = tool_({"pwd", "ftp://127.0.0.1:" + std::to_string(port) + "/"});
  EXPECT_EQ(result.exitCode, 4);
  EXPECT_EQ(result.errors, "kivoftp: cannot connect to 127.0.0.1:" + std::to_string(port) +
                               ": connection refused (error 10061)\n");
}

TEST_P(ToolMessages, AMissingRemoteFileNamesItsPathAndTheServersReply) {
  fs::create_directories(remote("pub"));
  auto result = kivoftp({"get", url("pub/nosuch.txt")});
  EXPECT_EQ(result.exitCode, 6);
  EXPECT_EQ(result.errors.rfind("kivoftp: pub/nosuch.txt: 550 ", 0), 0u) << result.errors;
  EXPECT_TRUE(endsWith(result.errors, " (error 11101)\n")) << result.errors;
  EXPECT_FALSE(fs::exists(local("nosuch.txt")));
}

// Each of these is found before connecting: the URL's port has no server, so a tool that
// connected would fail with exit status 4 instead.
TEST_P(ToolMessages, LocalProblemsAreFoundBeforeConnecting) {
  fs::create_directories(local("adir"));
  ASSERT_TRUE(writeTextFile(local("secret.txt"), "s", 0000));
  struct Case {
    std::vector<std::string> words;
    int exitCode;
    std::string errors;
  };
  const bool root = ::geteuid() == 0;
  std::vector<Case> cases = {
      {{"get", refusedUrl("f.txt"), "-o", "nodir/x"},
       7,
       "kivoftp: cannot write nodir/x: No such file or directory\n"},
      {{"put", "missing.txt", refusedUrl()},
       7,
       "kivoftp: cannot read missing.txt: No such file or directory\n"},
      {{"put", "adir", refusedUrl()}, 7, "kivoftp: cannot read adir: not a regular file\n"},
      {{"get", refusedUrl("adir"), "-o", "adir/sub/"},
       7,
       "kivoftp: cannot write adir/sub/adir: No such file or directory\n"},
      {{"mv", refusedUrl(), "only-one"},
       2,
       "kivoftp: the URL names nothing to rename: add its path, or give FROM and TO\n"},
      {{"rm", refusedUrl("dir/")},
       2,
       "kivoftp: the URL ends in \"/\" and so names a directory, not a file\n"},
  };
  if (!root)
    cases.push_back({{"put", "secret.txt", refusedUrl()},
                     7,
                     "kivoftp: cannot read secret.txt: Permission denied\n"});
  for (const Case& c : cases) {
    auto result = tool_(c.words);
    EXPECT_EQ(result.exitCode, c.exitCode) << c.words[0] << " " << c.words[1];
    EXPECT_EQ(result.errors, c.errors);
  }
  auto noPasswordFile = tool_({"--password-file", "absent", "pwd", refusedUrl()});
  EXPECT_EQ(noPasswordFile.exitCode, 7);
  EXPECT_EQ(noPasswordFile.errors, "kivoftp: cannot read absent: No such file or directory\n");
}

TEST_P(ToolMessages, OutputNamingADirectorySavesInsideIt) {
  ASSERT_TRUE(writeTextFile(remote("data.bin"), "0123456789"));
  fs::create_directories(local("into"));
  for (const std::string output : {"into/", "into"}) {
    fs::remove(local("into/data.bin"));
    auto result = kivoftp({"get", url("data.bin"), "-o", output});
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    EXPECT_EQ(readTextFile(local("into/data.bin")), "0123456789") << output;
    EXPECT_EQ(result.output, "downloaded data.bin to into/data.bin (10 bytes)\n");
  }
}

TEST_P(ToolMessages, ResumeSaysWhereItRestartedAndLeavesACompleteFileAlone) {
  std::string content(50000, 'x');
  for (size_t i = 0; i < content.size(); ++i)
    content[i] = static_cast<char>('a' + i % 26);
  ASSERT_TRUE(writeTextFile(remote("r.bin"), content));
  ASSERT_TRUE(writeTextFile(local("r.bin"), content.substr(0, 20000)));
  auto resumed = kivoftp({"get", url("r.bin"), "--resume"});
  EXPECT_EQ(resumed.exitCode, 0) << resumed.errors;
  EXPECT_EQ(resumed.output, "resumed r.bin at byte 20000: fetched 30000 bytes (50000 in all)\n");
  EXPECT_TRUE(readTextFile(local("r.bin")) == content);

  auto again = kivoftp({"--trace", "get", url("r.bin"), "--resume"});
  EXPECT_EQ(again.exitCode, 0) << again.errors;
  EXPECT_EQ(again.output, "r.bin is already complete (50000 bytes)\n");
  EXPECT_EQ(again.errors.find("> RETR"), std::string::npos) << "nothing fetched again";

  ASSERT_TRUE(writeTextFile(remote("empty.bin"), ""));
  auto empty = kivoftp({"get", url("empty.bin"), "--resume"});
  EXPECT_EQ(empty.exitCode, 0) << empty.errors;
  EXPECT_EQ(empty.output, "downloaded empty.bin to empty.bin (0 bytes)\n")
      << "no local file is not a complete one";
  EXPECT_TRUE(fs::exists(local("empty.bin")));

  ASSERT_TRUE(writeTextFile(local("r.bin"), content + "more"));
  auto larger = kivoftp({"get", url("r.bin"), "--resume"});
  EXPECT_EQ(larger.exitCode, 7);
  EXPECT_EQ(larger.errors, "kivoftp: r.bin: the local file is larger (50004 bytes) than the "
                           "remote one (50000 bytes): not resumed\n");
}

TEST_P(ToolMessages, ALinkPlantedAtTheUrlsNameIsNotWrittenThrough) {
  ASSERT_TRUE(writeTextFile(remote("plant.txt"), "from the server"));
  ASSERT_TRUE(writeTextFile(scratch_ / "victim", "keep"));
  fs::create_symlink(scratch_ / "victim", local("plant.txt"));
  auto refused = kivoftp({"get", url("plant.txt")});
  EXPECT_EQ(refused.exitCode, 7);
  EXPECT_EQ(refused.errors, "kivoftp: cannot write plant.txt: a symbolic link is in the way; "
                            "name the target with -o to write through it\n");
  EXPECT_EQ(readTextFile(scratch_ / "victim"), "keep");

  auto named = kivoftp({"get", url("plant.txt"), "-o", "plant.txt"});
  EXPECT_EQ(named.exitCode, 0) << named.errors;
  EXPECT_EQ(readTextFile(scratch_ / "victim"), "from the server") << "-o names the link on purpose";

  fs::create_symlink(scratch_ / "victim", local("trace.log"));
  auto trace = kivoftp({"--trace-file", "trace.log", "pwd", url()});
  EXPECT_EQ(trace.exitCode, 7);
  EXPECT_EQ(trace.errors.rfind("kivoftp: cannot write trace.log: ", 0), 0u) << trace.errors;
  EXPECT_EQ(readTextFile(scratch_ / "victim"), "from the server");

  auto traced = kivoftp({"--trace-file", "own.log", "pwd", url()});
  EXPECT_EQ(traced.exitCode, 0) << traced.errors;
  const std::string log = readTextFile(local("own.log"));
  EXPECT_NE(log.find("> PWD"), std::string::npos) << log;
  EXPECT_EQ(log.find(server_.endpoint().password), std::string::npos);
  struct stat info {};
  ASSERT_EQ(::stat(local("own.log").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_P(ToolMessages, PathFormsNameTheTargetInTheUrl) {
  fs::create_directories(remote("pub/old"));
  ASSERT_TRUE(writeTextFile(remote("pub/a.txt"), "a"));
  ASSERT_TRUE(writeTextFile(remote("pub/b.txt"), "b"));
  ASSERT_TRUE(writeTextFile(remote("pub/c.txt"), "c"));

  auto removed = kivoftp({"rm", url("pub/a.txt")});
  EXPECT_EQ(removed.exitCode, 0) << removed.errors;
  EXPECT_EQ(removed.output, "deleted pub/a.txt\n");
  EXPECT_FALSE(fs::exists(remote("pub/a.txt")));

  auto several = kivoftp({"rm", url("pub"), "b.txt", "c.txt"});
  EXPECT_EQ(several.exitCode, 0) << several.errors;
  EXPECT_EQ(several.output, "deleted b.txt\ndeleted c.txt\n");
  EXPECT_TRUE(fs::is_empty(remote("pub/old")));

  auto made = kivoftp({"mkdir", url("pub/new")});
  EXPECT_EQ(made.exitCode, 0) << made.errors;
  EXPECT_TRUE(fs::is_directory(remote("pub/new")));
  auto parents = kivoftp({"mkdir", "-p", url("deep/er/est/")});
  EXPECT_EQ(parents.exitCode, 0) << parents.errors;
  EXPECT_EQ(parents.output, "created deep\ncreated deep/er\ncreated deep/er/est\n");
  auto again = kivoftp({"mkdir", "-p", url("deep/er/est")});
  EXPECT_EQ(again.exitCode, 0) << "existing directories are fine with -p: " << again.errors;
  auto twice = kivoftp({"mkdir", url("deep")});
  EXPECT_EQ(twice.exitCode, 6) << "without -p an existing directory is refused";
  EXPECT_EQ(twice.errors.rfind("kivoftp: deep: 550 ", 0), 0u) << twice.errors;

  ASSERT_TRUE(writeTextFile(remote("pub/from.txt"), "f"));
  auto moved = kivoftp({"mv", url("pub/from.txt"), "pub/new/to.txt"});
  EXPECT_EQ(moved.exitCode, 0) << moved.errors;
  EXPECT_EQ(readTextFile(remote("pub/new/to.txt")), "f");
  auto gone = kivoftp({"rmdir", url("pub/old")});
  EXPECT_EQ(gone.exitCode, 0) << gone.errors;
  EXPECT_FALSE(fs::exists(remote("pub/old")));
}

TEST_P(ToolMessages, StandardInputCarriesAnUploadOrThePassword) {
  auto uploaded = kivoftp({"put", "-", url("piped.txt")}, std::string("from a pipe\n"));
  EXPECT_EQ(uploaded.exitCode, 0) << uploaded.errors;
  EXPECT_EQ(readTextFile(remote("piped.txt")), "from a pipe\n");
  EXPECT_EQ(uploaded.output, "uploaded standard input to piped.txt (12 bytes)\n");

  auto password = tool_({"--password-file", "-", "pwd", url()}, server_.endpoint().password + "\n");
  EXPECT_EQ(password.exitCode, 0) << password.errors;
  EXPECT_EQ(password.output, "/\n");

  auto both = tool_({"--password-file", "-", "put", "-", url("x")}, std::string("pw\n"));
  EXPECT_EQ(both.exitCode, 2);
  EXPECT_EQ(both.errors, "kivoftp: put - and --password-file - cannot both read standard input\n");
}

TEST_P(ToolMessages, JsonGivesEveryFieldOfAnEntryAndASummaryOfATransfer) {
  fs::create_directories(remote("j/sub"));
  ASSERT_TRUE(writeTextFile(remote("j/a \"q\".txt"), "12345"));
  // The fields of a Unix LIST line (MLSD entries have no owner, links or Unix text).
  auto listed = kivoftp({"--no-features", "--json", "ls", url("j")});
  ASSERT_EQ(listed.exitCode, 0) << listed.errors;
  EXPECT_NE(listed.output.find("{\"name\":\"a \\\"q\\\".txt\",\"type\":\"-\",\"size\":5,"),
            std::string::npos)
      << listed.output;
  EXPECT_NE(listed.output.find("{\"name\":\"sub\",\"type\":\"d\","), std::string::npos);
  for (const char* field :
       {"\"permissions\":", "\"links\":", "\"owner\":", "\"group\":", "\"timestamp\":",
        "\"destination\":", "\"format\":\"unix\"", "\"text\":\"-rw"})
    EXPECT_NE(listed.output.find(field), std::string::npos) << field;

  auto fetched = kivoftp({"--json", "get", url("j/a%20%22q%22.txt"), "-o", "a.txt"});
  ASSERT_EQ(fetched.exitCode, 0) << fetched.errors;
  EXPECT_EQ(fetched.output.rfind("{\"type\":\"file\",\"direction\":\"get\",\"remote\":\"j/a "
                                 "\\\"q\\\".txt\",\"local\":\"a.txt\",\"bytes\":5,\"offset\":0,"
                                 "\"ok\":true}\n{\"type\":\"summary\",\"transferred\":1,"
                                 "\"failed\":0,\"bytes\":5,\"seconds\":",
                                 0),
            0u)
      << fetched.output;

  auto missing = kivoftp({"--json", "get", url("j/none"), "-o", "none"});
  EXPECT_EQ(missing.exitCode, 6);
  EXPECT_NE(missing.output.find("\"ok\":false,\"error\":11101,\"message\":\"kivoftp: j/none: 550"),
            std::string::npos)
      << missing.output;
}

TEST_P(ToolMessages, ANetrcReadableByOthersIsWarnedAbout) {
  const std::string netrc = scratch_ / "netrc";
  ASSERT_TRUE(writeTextFile(netrc,
                            "machine 127.0.0.1 login " + server_.endpoint().user + " password " +
                                server_.endpoint().password + "\n",
                            0644));
  const std::string base = "ftp://127.0.0.1:" + std::to_string(server_.port()) + "/";
  auto open = tool_({"--netrc", "pwd", base}, std::nullopt, {"NETRC=" + netrc});
  EXPECT_EQ(open.exitCode, 0) << open.errors;
  EXPECT_EQ(open.errors, "kivoftp: warning: " + netrc + " can be read by others (mode 0644): " +
                             "its passwords are not secret; chmod 600 " + netrc + "\n");
  ::chmod(netrc.c_str(), 0600);
  auto closed = tool_({"--netrc", "pwd", base}, std::nullopt, {"NETRC=" + netrc});
  EXPECT_EQ(closed.exitCode, 0) << closed.errors;
  EXPECT_EQ(closed.errors, "");
}

TEST_P(ToolMessages, AUrlsPasswordIsNeverQuoted) {
  const std::string port = std::to_string(freeLocalPort());
  for (const std::string& url : std::vector<std::string>{
           "ftp://u:pa/ss-Zq9@127.0.0.1:" + port + "/", "ftp://u:pass-Zq9@127.0.0.1:" + port + "/",
           "ftp://u:pass-Zq9@127.0.0.1:" + port + "/a/b@c", "ftp://u:pass%ZZZq9@127.0.0.1/",
           "http://u:pass-Zq9@127.0.0.1/", "ftp://u:pass-Zq9@bad host/"}) {
    auto result = tool_({"pwd", url});
    EXPECT_NE(result.exitCode, 0) << url;
    EXPECT_EQ(result.errors.find("Zq9"), std::string::npos) << result.errors;
    EXPECT_EQ(result.errors.find("pa/ss"), std::string::npos) << result.errors;
  }
}

// pyftpdlib shows no UNIX facts in MLSD unless asked with OPTS MLST; the mode is an octal
// string in both listing kinds.
TEST_P(ToolMessages, JsonGivesTheModeAndOwnerOverMlsdAsOverList) {
  fs::create_directories(remote("m"));
  ASSERT_TRUE(writeTextFile(remote("m/f.txt"), "12345"));
  fs::permissions(remote("m/f.txt"), fs::perms(0640));
  auto machine = kivoftp({"--json", "--trace", "ls", url("m")});
  ASSERT_EQ(machine.exitCode, 0) << machine.errors;
  EXPECT_NE(machine.errors.find("> MLSD"), std::string::npos) << machine.errors;
  EXPECT_NE(machine.output.find("\"permissions\":\"0640\""), std::string::npos) << machine.output;
  EXPECT_NE(machine.output.find("\"owner\":\"" + std::to_string(::getuid()) + "\""),
            std::string::npos)
      << machine.output;
  auto plain = kivoftp({"--no-features", "--json", "ls", url("m")});
  ASSERT_EQ(plain.exitCode, 0) << plain.errors;
  EXPECT_NE(plain.output.find("\"permissions\":\"0640\""), std::string::npos) << plain.output;
}

// pyftpdlib refuses SIZE in ASCII type, the type a session starts in; quote leaves the type
// alone and says how to ask in binary type, on the command line and in the shell.
TEST_P(ToolMessages, ASizeRefusedInAsciiTypeSaysToAskInBinaryType) {
  ASSERT_TRUE(writeTextFile(remote("f.txt"), "12345"));
  const std::string note = "\nkivoftp: the server refuses SIZE in ASCII type; try quote TYPE I "
                           "first\n";
  auto refused = kivoftp({"quote", url(), "SIZE f.txt"});
  EXPECT_EQ(refused.exitCode, 6);
  EXPECT_EQ(refused.errors.rfind("kivoftp: SIZE: 550 ", 0), 0u) << refused.errors;
  EXPECT_TRUE(endsWith(refused.errors, note)) << refused.errors;
  auto shell = kivoftp({"shell", url()}, "quote SIZE f.txt\n");
  EXPECT_EQ(shell.exitCode, 6);
  EXPECT_TRUE(endsWith(shell.errors, note)) << shell.errors;
  auto binary = kivoftp({"quote", url(), "TYPE I", "SIZE f.txt"});
  EXPECT_EQ(binary.exitCode, 0) << binary.errors;
  EXPECT_NE(binary.output.find("213 5\n"), std::string::npos) << binary.output;
  auto missing = kivoftp({"quote", url(), "TYPE I", "SIZE none.txt"});
  EXPECT_EQ(missing.exitCode, 6);
  EXPECT_EQ(missing.errors.find("TYPE I first"), std::string::npos) << missing.errors;
}

// A server without TLS refuses every AUTH: a TLS failure (9), not a refused login (5), and the
// credentials never go out in the clear.
TEST_P(ToolMessages, TlsAskedOfAServerWithoutItIsATlsFailure) {
  for (const char* mode : {"explicit", "explicit-control"}) {
    auto result = kivoftp({"--tls", mode, "--trace", "pwd", url()});
    EXPECT_EQ(result.exitCode, 9) << mode << ": " << result.errors;
    const std::string message = "kivoftp: 127.0.0.1:" + std::to_string(server_.port()) +
                                ": no TLS: the server refused AUTH TLS-P, AUTH TLS and AUTH SSL: 5";
    EXPECT_NE(result.errors.find(message), std::string::npos) << result.errors;
    EXPECT_TRUE(endsWith(result.errors, " (error 11101)\n")) << result.errors;
    EXPECT_EQ(result.errors.find("login refused"), std::string::npos) << result.errors;
    EXPECT_EQ(result.errors.find("> USER"), std::string::npos) << result.errors;
  }
}

TEST_P(ToolMessages, VersionAndHelpListTheExitStatuses) {
  auto version = tool_({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.output, "kivoftp 0.1.0\n");
  auto help = tool_({"-h"});
  EXPECT_EQ(help.exitCode, 0);
  for (const char* line :
       {"    2  usage error", "    3  the host name does not resolve", "    9  TLS failed",
        "   10  mget or mput: some of the files failed", "  shell URL [-k]"})
    EXPECT_NE(help.output.find(line), std::string::npos) << line;
}

INSTANTIATE_TEST_SUITE_P(Engines, ToolMessages,
                         testing::Values(Engine::Blocking, Engine::EventDriven), engineCaseName);

} // namespace
} // namespace kivo::test
