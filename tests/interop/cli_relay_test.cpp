// kivoftp through the fault relay against pyftpdlib and vsftpd: a download cut on its way (a
// reset, a clean early close, a stall; both engines) leaves the user's file as it was and the
// bytes that came in NAME.part, the message says that get --resume continues it, and that
// resume then completes the file and removes the part; an mget whose listing's replies come
// late fails with the time-out.
#include "interop/RelayedServer.h"
#include "interop/ToolRunner.h"
#include "interop/TransferFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

namespace kivo::test {
namespace {

namespace fs = std::filesystem;
using Rule = FaultRelay::Rule;

struct CutCase {
  const char* name;
  FaultRelay::Action action;
  int exitCode;
  /// The tool's --timeout (blocking only: the event-driven engine waits its own 30 s).
  int timeoutMs;
};

const CutCase kCuts[] = {
    {"Reset", FaultRelay::Action::reset, 8, 0},
    {"CleanEarlyClose", FaultRelay::Action::truncate, 8, 0},
    {"Stall", FaultRelay::Action::stall, 4, 1000},
};

struct CutParam {
  CutCase cut;
  RelayedKind server;
  Engine engine;
};

std::vector<CutParam> cutParams() {
  std::vector<CutParam> params;
  for (const CutCase& cut : kCuts)
    for (RelayedKind server : {RelayedKind::Pyftpd, RelayedKind::Vsftpd})
      for (Engine engine : {Engine::Blocking, Engine::EventDriven})
        if (cut.timeoutMs == 0 || engine == Engine::Blocking)
          params.push_back({cut, server, engine});
  return params;
}

class CutDownload : public testing::TestWithParam<CutParam> {
protected:
  void SetUp() override {
    const CutParam& p = GetParam();
    if (std::string why = RelayedServer::missing(p.server); !why.empty()) GTEST_SKIP() << why;
    Rule cut;
    cut.link = FaultRelay::Link::data;
    cut.connection = 1;
    cut.direction = FaultRelay::Direction::toClient;
    cut.atByte = 300000;
    cut.action = p.cut.action;
    ASSERT_TRUE(server_.start(p.server, false, {cut})) << server_.error();
    ASSERT_TRUE(writeTextFile(scratch_ / "password", server_.endpoint().password + "\n", 0600));
    fs::create_directories(scratch_ / "work");
  }
  std::string local(const std::string& name) const { return scratch_ / ("work/" + name); }
  std::string url(const std::string& name) const {
    const FtpEndpoint& e = server_.endpoint();
    const std::string directory = e.writableDirectory == "/" ? "" : e.writableDirectory;
    return "ftp://" + e.user + "@127.0.0.1:" + std::to_string(e.port) + directory + "/" + name;
  }
  ProgramResult kivoftp(std::vector<std::string> words) const {
    words.insert(words.begin(), {"--password-file", scratch_ / "password"});
    return tool_(words);
  }

  RelayedServer server_;
  TemporaryDirectory scratch_;
  ToolRunner tool_{scratch_ / "work", GetParam().engine};
};

TEST_P(CutDownload, LeavesTheFileAsItWasAndResumeCompletesIt) {
  const std::string original = scratch_ / "original.bin";
  writeRandomFile(original, 2 * 1024 * 1024 + 77, 9);
  fs::copy_file(original, server_.remote("big.bin"));
  ASSERT_TRUE(writeTextFile(local("big.bin"), "precious\n"));
  // Without retries: the cut is the end of the command.
  std::vector<std::string> words = {"--retry", "0", "get", url("big.bin")};
  if (GetParam().cut.timeoutMs > 0)
    words.insert(words.begin(), {"--timeout", std::to_string(GetParam().cut.timeoutMs)});
  auto cut = kivoftp(words);
  EXPECT_EQ(cut.exitCode, GetParam().cut.exitCode) << cut.errors;
  EXPECT_EQ(server_.relay().faultsFired(), 1);
  EXPECT_EQ(readTextFile(local("big.bin")), "precious\n") << "the user's file is as it was";
  if (GetParam().cut.action == FaultRelay::Action::reset && !fs::exists(local("big.bin.part"))) {
    // The reset came before the client had read a byte: the kernel drops what it held unread,
    // so nothing was received and there is nothing to keep or continue.
    EXPECT_EQ(cut.errors.find("partial download"), std::string::npos) << cut.errors;
    return;
  }
  const auto kept = fs::file_size(local("big.bin.part"));
  EXPECT_GT(kept, 0u);
  EXPECT_LE(kept, 300000u);
  EXPECT_NE(cut.errors.find("\nkivoftp: the partial download is kept in big.bin.part (" +
                            std::to_string(kept) + " bytes): get --resume continues it\n"),
            std::string::npos)
      << cut.errors;

  auto resumed = kivoftp({"get", url("big.bin"), "--resume"});
  ASSERT_EQ(resumed.exitCode, 0) << resumed.errors;
  EXPECT_EQ(resumed.output.rfind("resumed big.bin at byte " + std::to_string(kept), 0), 0u)
      << resumed.output;
  EXPECT_EQ(sha256(local("big.bin")), sha256(original));
  EXPECT_FALSE(fs::exists(local("big.bin.part")));
}

// With the default retries the cut download goes on by itself: the retry, said in one line,
// continues NAME.part after the overlap check, and the user's file takes the whole download.
TEST_P(CutDownload, RetriesContinueThePartByThemselves) {
  const std::string original = scratch_ / "original.bin";
  writeRandomFile(original, 2 * 1024 * 1024 + 77, 9);
  fs::copy_file(original, server_.remote("big.bin"));
  ASSERT_TRUE(writeTextFile(local("big.bin"), "precious\n"));
  std::vector<std::string> words = {"--retry-delay", "10", "get", url("big.bin")};
  if (GetParam().cut.timeoutMs > 0)
    words.insert(words.begin(), {"--timeout", std::to_string(GetParam().cut.timeoutMs)});
  auto result = kivoftp(words);
  ASSERT_EQ(result.exitCode, 0) << result.errors;
  EXPECT_EQ(server_.relay().faultsFired(), 1);
  EXPECT_EQ(sha256(local("big.bin")), sha256(original));
  EXPECT_FALSE(fs::exists(local("big.bin.part")));
  // What failed: the file, or the server that went silent.
  EXPECT_EQ(result.errors.rfind("kivoftp: retry ", 0), 0u) << result.errors;
  EXPECT_NE(result.errors.find(" (attempt 2 of 4 in "), std::string::npos) << result.errors;
  EXPECT_EQ(std::count(result.errors.begin(), result.errors.end(), '\n'), 1) << result.errors;
  EXPECT_NE(result.output.find("resumed big.bin at byte "), std::string::npos) << result.output;
}

INSTANTIATE_TEST_SUITE_P(Faults, CutDownload, testing::ValuesIn(cutParams()),
                         [](const testing::TestParamInfo<CutParam>& info) {
                           return std::string(info.param.cut.name) + "_" +
                                  relayedName(info.param.server) + engineName(info.param.engine);
                         });

struct LateListingCase {
  const char* name;
  int replyCode; // the reply the relay holds back past the tool's time-out
};

struct LateListingParam {
  LateListingCase late;
  RelayedKind server;
};

class LateListing : public testing::TestWithParam<LateListingParam> {};

// An mget whose listing's PASV reply or final reply comes after the time-out fails with the
// time-out (exit status 4), never "nothing matches". mget runs on the blocking engine only.
TEST_P(LateListing, FailsTheMgetWithTheTimeOut) {
  const LateListingParam& p = GetParam();
  if (std::string why = RelayedServer::missing(p.server); !why.empty()) GTEST_SKIP() << why;
  Rule late;
  late.link = FaultRelay::Link::control;
  late.action = FaultRelay::Action::delayReply;
  late.replyCode = p.late.replyCode;
  late.milliseconds = 2500;
  RelayedServer server;
  ASSERT_TRUE(server.start(p.server, false, {late})) << server.error();
  TemporaryDirectory scratch;
  ASSERT_TRUE(writeTextFile(scratch / "password", server.endpoint().password + "\n", 0600));
  writeTextFile(server.remote("a.txt"), "a");
  const FtpEndpoint& e = server.endpoint();
  const std::string directory = e.writableDirectory == "/" ? "" : e.writableDirectory;
  ToolRunner tool(scratch.path(), Engine::Blocking);
  auto result = tool({"--password-file", scratch / "password", "--timeout", "1000", "mget",
                      "ftp://" + e.user + "@127.0.0.1:" + std::to_string(e.port) + directory + "/",
                      "*.txt", "-d", scratch / "down"});
  EXPECT_EQ(result.exitCode, 4) << result.errors;
  EXPECT_EQ(result.errors,
            "kivoftp: 127.0.0.1:" + std::to_string(e.port) + ": no answer in time (error 10060)\n");
  EXPECT_EQ(result.output.find("nothing matches"), std::string::npos) << result.output;
  EXPECT_EQ(server.relay().faultsFired(), 1);
}

INSTANTIATE_TEST_SUITE_P(Replies, LateListing,
                         testing::Values(LateListingParam{{"Passive", 227}, RelayedKind::Pyftpd},
                                         LateListingParam{{"Passive", 227}, RelayedKind::Vsftpd},
                                         LateListingParam{{"Final", 226}, RelayedKind::Pyftpd},
                                         LateListingParam{{"Final", 226}, RelayedKind::Vsftpd}),
                         [](const testing::TestParamInfo<LateListingParam>& info) {
                           return std::string(info.param.late.name) +
                                  relayedName(info.param.server);
                         });

struct ManyFilesCase {
  const char* command; // mget or mput
  RelayedKind server;
  bool retries;
};

class ManyFilesThroughAReset : public testing::TestWithParam<ManyFilesCase> {};

// mget and mput retry by default: the file whose data connection was reset is tried again,
// said in one line on stderr, and every file arrives; with --retry 0 the reset fails the file
// and the command (exit status 10). mget and mput run on the blocking engine only.
TEST_P(ManyFilesThroughAReset, RetriesByDefault) {
  const ManyFilesCase& c = GetParam();
  if (std::string why = RelayedServer::missing(c.server); !why.empty()) GTEST_SKIP() << why;
  const bool download = std::string(c.command) == "mget";
  Rule reset;
  reset.link = FaultRelay::Link::data;
  // mget lists first.
  reset.connection = download ? 3 : 2;
  reset.direction = download ? FaultRelay::Direction::toClient : FaultRelay::Direction::toServer;
  reset.atByte = 30000;
  reset.action = FaultRelay::Action::reset;
  RelayedServer server;
  ASSERT_TRUE(server.start(c.server, false, {reset})) << server.error();
  TemporaryDirectory scratch;
  ASSERT_TRUE(writeTextFile(scratch / "password", server.endpoint().password + "\n", 0600));
  const std::string source = download ? server.remote("tree") : scratch / "up";
  fs::create_directories(source);
  fs::create_directories(server.remote("tree"));
  std::map<std::string, std::string> files;
  for (int i = 0; i < 5; ++i) {
    const std::string name = "f" + std::to_string(i) + ".bin";
    writeRandomFile(source + "/" + name, 100000 + i * 1000, 40 + i);
    files[name] = sha256(source + "/" + name);
  }
  // The server's own user writes into it.
  if (!download) fs::permissions(server.remote("tree"), fs::perms::all);
  const FtpEndpoint& e = server.endpoint();
  const std::string directory = e.writableDirectory == "/" ? "" : e.writableDirectory;
  const std::string url =
      "ftp://" + e.user + "@127.0.0.1:" + std::to_string(e.port) + directory + "/tree/";
  std::vector<std::string> words = {
      "--password-file", scratch / "password", "--timeout", "3000", "--retry-delay", "10"};
  if (!c.retries) words.insert(words.end(), {"--retry", "0"});
  words.insert(words.end(), {c.command, url});
  if (download) {
    words.insert(words.end(), {"*.bin", "-d", scratch / "down"});
  } else {
    words.insert(words.end(), {"*.bin", "--local-dir", scratch / "up"});
  }
  ToolRunner tool(scratch.path(), Engine::Blocking);
  auto result = tool(words);
  EXPECT_EQ(server.relay().faultsFired(), 1);
  const std::string target = download ? scratch / "down" : server.remote("tree");
  int arrived = 0;
  for (const auto& [name, digest] : files)
    if (fs::exists(target + "/" + name) && sha256(target + "/" + name) == digest) ++arrived;
  if (!c.retries) {
    EXPECT_EQ(result.exitCode, 10) << result.errors;
    EXPECT_LT(arrived, 5);
    EXPECT_EQ(result.errors.find("retry "), std::string::npos) << result.errors;
    return;
  }
  ASSERT_EQ(result.exitCode, 0) << result.errors << result.output;
  EXPECT_EQ(arrived, 5) << "every file byte for byte";
  EXPECT_EQ(result.errors.rfind("kivoftp: retry ", 0), 0u) << result.errors;
  EXPECT_NE(result.errors.find(".bin: "), std::string::npos) << result.errors;
  EXPECT_NE(result.errors.find(" (attempt 2 of 4 in "), std::string::npos) << result.errors;
  EXPECT_EQ(std::count(result.errors.begin(), result.errors.end(), '\n'), 1) << result.errors;
}

std::vector<ManyFilesCase> manyFilesCases() {
  std::vector<ManyFilesCase> cases;
  for (const char* command : {"mget", "mput"})
    for (RelayedKind server : {RelayedKind::Pyftpd, RelayedKind::Vsftpd})
      for (bool retries : {true, false})
        cases.push_back({command, server, retries});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Resets, ManyFilesThroughAReset, testing::ValuesIn(manyFilesCases()),
                         [](const testing::TestParamInfo<ManyFilesCase>& info) {
                           return std::string(info.param.command) + relayedName(info.param.server) +
                                  (info.param.retries ? "Retries" : "NoRetries");
                         });

} // namespace
} // namespace kivo::test
