// The kivoftp tool over IPv6: ftp://[::1]:PORT/ URLs against pyftpdlib and vsftpd on ::1, with
// passive (EPSV) and active (EPRT) data connections, in both engines; ls and mget list with
// MLSD where the server offers it.
#include "interop/MultiFileServers.h"
#include "interop/ToolRunner.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace kivo::test {
namespace {

namespace fs = std::filesystem;

using Case = std::tuple<ServerKind, Engine>;

class ToolOverIpv6 : public testing::TestWithParam<Case> {
protected:
  void SetUp() override {
    if (!hasIpv6Loopback()) GTEST_SKIP() << "this machine has no IPv6 loopback address ::1";
    server_ = std::make_unique<RealServer>(std::get<0>(GetParam()), true);
    KIVO_START_SERVER_OR_SKIP(*server_);
    endpoint_ = server_->endpoint();
    ASSERT_TRUE(writeTextFile(scratch_ / "password", endpoint_.password + "\n", 0600));
    fs::create_directories(work());
  }

  bool pyftpd() const { return std::get<0>(GetParam()) == ServerKind::Pyftpd; }
  std::string work() const { return scratch_ / "work"; }
  /// The URL of a path below the writable directory.
  std::string url(const std::string& path = "") const {
    const std::string& writable = endpoint_.writableDirectory;
    return "ftp://" + endpoint_.user + "@[::1]:" + std::to_string(endpoint_.port) +
           (writable == "/" ? "" : writable) + "/" + path;
  }
  ProgramResult kivoftp(std::vector<std::string> words) const {
    words.insert(words.begin(), {"--password-file", scratch_ / "password", "--trace"});
    return tool_(words);
  }

  std::unique_ptr<RealServer> server_;
  FtpEndpoint endpoint_;
  TemporaryDirectory scratch_;
  ToolRunner tool_{scratch_ / "work", std::get<1>(GetParam())};
};

TEST_P(ToolOverIpv6, PutGetAndLsInPassiveAndActiveMode) {
  const std::string content(200000, 'x');
  ASSERT_TRUE(writeTextFile(work() + "/up.bin", content));
  for (const bool active : {false, true}) {
    const std::string mode = active ? "active" : "passive";
    std::vector<std::string> flags;
    if (active) flags.push_back("--active");
    const std::string name = mode + ".bin";
    auto with = [&](std::vector<std::string> words) {
      words.insert(words.begin(), flags.begin(), flags.end());
      return kivoftp(words);
    };
    ProgramResult put = with({"put", work() + "/up.bin", url(name)});
    ASSERT_EQ(put.exitCode, 0) << mode << ": " << put.errors;
    EXPECT_NE(put.errors.find(active ? "> EPRT |2|::1|" : "> EPSV"), std::string::npos)
        << put.errors;
    EXPECT_EQ(readTextFile(server_->local(name)), content) << mode;

    ProgramResult get = with({"get", url(name), "-o", work() + "/down-" + name});
    ASSERT_EQ(get.exitCode, 0) << mode << ": " << get.errors;
    EXPECT_EQ(readTextFile(work() + "/down-" + name), content) << mode;

    ProgramResult ls = with({"ls", url()});
    ASSERT_EQ(ls.exitCode, 0) << mode << ": " << ls.errors;
    EXPECT_NE(ls.output.find(" 200000 "), std::string::npos) << ls.output;
    EXPECT_EQ(ls.errors.find("> MLSD") != std::string::npos, pyftpd()) << ls.errors;
  }
}

// mget runs on the blocking engine only.
class MgetOverIpv6 : public ToolOverIpv6 {};

TEST_P(MgetOverIpv6, BringsTheTreeBack) {
  const Tree tree = {{"a.txt", "one"},
                     {"sub dir", "/"},
                     {"sub dir/b; c.bin", std::string(70000, 'b')},
                     {"sub dir/deeper", "/"},
                     {"sub dir/deeper/d.txt", "deep"}};
  writeTree(server_->local("tree"), tree);
  ProgramResult mget = kivoftp({"mget", url("tree/"), "*", "-d", work() + "/back"});
  ASSERT_EQ(mget.exitCode, 0) << mget.errors;
  EXPECT_EQ(readTree(work() + "/back"), tree);
  EXPECT_EQ(mget.errors.find("> MLSD") != std::string::npos, pyftpd()) << mget.errors;
}

std::string caseName(const testing::TestParamInfo<Case>& info) {
  return serverName(std::get<0>(info.param)) + engineName(std::get<1>(info.param));
}

INSTANTIATE_TEST_SUITE_P(Servers, ToolOverIpv6,
                         testing::Combine(testing::Values(ServerKind::Pyftpd, ServerKind::Vsftpd),
                                          testing::Values(Engine::Blocking, Engine::EventDriven)),
                         caseName);
INSTANTIATE_TEST_SUITE_P(Servers, MgetOverIpv6,
                         testing::Combine(testing::Values(ServerKind::Pyftpd, ServerKind::Vsftpd),
                                          testing::Values(Engine::Blocking)),
                         caseName);

} // namespace
} // namespace kivo::test
