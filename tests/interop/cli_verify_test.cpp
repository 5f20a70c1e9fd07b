// The tool's checks against the server's copy, in both engines: get --resume and put --resume
// refuse a file that changed since the partial copy (exit status 11), --verify prints what it
// compared against pyftpdlib, and a difference fails with "verification failed" against a
// scripted server that reports another size after the transfer.
#include "interop/ToolRunner.h"
#include "support/ScriptedData.h"

#include <gtest/gtest.h>

#include <utime.h>

#include <ctime>
#include <filesystem>

namespace kivo::test {
namespace {

void setModified(const std::string& path, std::time_t when) {
  utimbuf times{when, when};
  ASSERT_EQ(::utime(path.c_str(), &times), 0) << path;
}

using KivoftpChecks = ToolAgainstPyftpd;

TEST_P(KivoftpChecks, GetResumeRefusesARemoteFileModifiedAfterThePartialOne) {
  ASSERT_TRUE(writeTextFile(remote("r.bin"), std::string(50000, 'r')));
  ASSERT_TRUE(writeTextFile(local("r.bin"), std::string(20000, 'l')));
  setModified(local("r.bin"), std::time(nullptr) - 7200);
  auto result = kivoftp({"get", url("r.bin"), "--resume"});
  EXPECT_EQ(result.exitCode, 11) << result.errors;
  EXPECT_NE(result.errors.find("The remote file changed: modified "), std::string::npos)
      << result.errors;
  EXPECT_NE(result.errors.find("not resumed"), std::string::npos) << result.errors;
  EXPECT_EQ(readTextFile(local("r.bin")), std::string(20000, 'l'));
}

TEST_P(KivoftpChecks, PutResumeRefusesALocalFileModifiedAfterTheRemotePart) {
  ASSERT_TRUE(writeTextFile(local("u.bin"), std::string(50000, 'u')));
  ASSERT_TRUE(writeTextFile(remote("u.bin"), std::string(20000, 'u')));
  setModified(remote("u.bin"), std::time(nullptr) - 7200);
  auto result = kivoftp({"put", "--resume", "u.bin", url()});
  EXPECT_EQ(result.exitCode, 11) << result.errors;
  EXPECT_NE(result.errors.find("The local file changed: modified "), std::string::npos)
      << result.errors;
  EXPECT_EQ(readTextFile(remote("u.bin")), std::string(20000, 'u'));
}

TEST_P(KivoftpChecks, VerifyAfterGetAndPutSaysWhatMatched) {
  ASSERT_TRUE(writeTextFile(remote("down.bin"), std::string(70000, 'd')));
  auto got = kivoftp({"get", url("down.bin"), "--verify"});
  ASSERT_EQ(got.exitCode, 0) << got.errors;
  EXPECT_NE(got.output.find("\nverified down.bin: size 70000\n"), std::string::npos) << got.output;
  ASSERT_TRUE(writeTextFile(local("up.bin"), std::string(30000, 'p')));
  auto put = kivoftp({"put", "up.bin", url(), "--verify"});
  ASSERT_EQ(put.exitCode, 0) << put.errors;
  EXPECT_NE(put.output.find("\nverified "), std::string::npos) << put.output;
  EXPECT_NE(put.output.find(": size 30000\n"), std::string::npos) << put.output;
  EXPECT_NE(put.output.find("\nverified up.bin: size 30000\n"), std::string::npos)
      << "the user's file, by its name: " << put.output;
  EXPECT_EQ(readTextFile(remote("up.bin")), std::string(30000, 'p'));
}

TEST_P(KivoftpChecks, ResumeAndVerifyTogetherCheckBeforeAndAfter) {
  const std::string whole(90000, 'w');
  ASSERT_TRUE(writeTextFile(remote("both.bin"), whole));
  setModified(remote("both.bin"), std::time(nullptr) - 7200);
  ASSERT_TRUE(writeTextFile(local("both.bin"), whole.substr(0, 30000)));
  auto result = kivoftp({"get", url("both.bin"), "--resume", "--verify"});
  ASSERT_EQ(result.exitCode, 0) << result.errors;
  EXPECT_NE(result.output.find("resumed both.bin at byte 30000"), std::string::npos)
      << result.output;
  EXPECT_NE(result.output.find("verified both.bin: size 90000\n"), std::string::npos)
      << result.output;
  EXPECT_EQ(readTextFile(local("both.bin")), whole);
}

INSTANTIATE_TEST_SUITE_P(Engines, KivoftpChecks,
                         testing::Values(Engine::Blocking, Engine::EventDriven),
                         [](const auto& info) { return engineName(info.param); });

class VerifyAgainstScript : public testing::TestWithParam<Engine> {
protected:
  void SetUp() override {
    ASSERT_TRUE(writeTextFile(scratch_ / "password", "p\n", 0600));
    std::filesystem::create_directories(scratch_ / "work");
  }
  ScriptedServer server_;
  TemporaryDirectory scratch_;
  ToolRunner tool_{scratch_ / "work", GetParam()};
};

TEST_P(VerifyAgainstScript, ASizeThatDiffersAfterTheDownloadFailsTheVerification) {
  ScriptedData data;
  scriptToolDownloadOpened(scriptToolLogin(server_), data, "f.bin", "213 4")
      .step("send", data.send("abcd"))
      .step("close", data.close())
      .reply("226 done")
      .expect("SIZE f.bin")
      .reply("213 5")
      .step("quit", drainUntilClosed());
  server_.start();
  auto result =
      tool_({"--password-file", scratch_ / "password", "get",
             "ftp://u@127.0.0.1:" + std::to_string(server_.port()) + "/f.bin", "--verify"});
  EXPECT_EQ(result.exitCode, 11) << result.errors;
  EXPECT_EQ(result.errors, "kivoftp: f.bin: verification failed: The transfer does not match the "
                           "server's file: size 4 bytes here, 5 bytes on the server (error "
                           "11105)\n"
                           "kivoftp: the download is kept in f.bin.part\n");
  server_.verify();
}

INSTANTIATE_TEST_SUITE_P(Engines, VerifyAgainstScript,
                         testing::Values(Engine::Blocking, Engine::EventDriven),
                         [](const auto& info) { return engineName(info.param); });

} // namespace
} // namespace kivo::test
