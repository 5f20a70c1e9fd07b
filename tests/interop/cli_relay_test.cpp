// kivoftp get through the fault relay against pyftpdlib and vsftpd, in both engines: a download
// cut on its way (a reset, a clean early close, a stall) leaves the user's file as it was and
// the bytes that came in NAME.part, the message says that get --resume continues it, and that
// resume then completes the file and removes the part.
#include "interop/RelayedServer.h"
#include "interop/ToolRunner.h"
#include "interop/TransferFiles.h"

#include <gtest/gtest.h>

#include <filesystem>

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
  std::vector<std::string> words = {"get", url("big.bin")};
  if (GetParam().cut.timeoutMs > 0)
    words.insert(words.begin(), {"--timeout", std::to_string(GetParam().cut.timeoutMs)});
  auto cut = kivoftp(words);
  EXPECT_EQ(cut.exitCode, GetParam().cut.exitCode) << cut.errors;
  EXPECT_EQ(server_.relay().faultsFired(), 1);
  EXPECT_EQ(readTextFile(local("big.bin")), "precious\n") << "the user's file is as it was";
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

INSTANTIATE_TEST_SUITE_P(Faults, CutDownload, testing::ValuesIn(cutParams()),
                         [](const testing::TestParamInfo<CutParam>& info) {
                           return std::string(info.param.cut.name) + "_" +
                                  relayedName(info.param.server) + engineName(info.param.engine);
                         });

} // namespace
} // namespace kivo::test
