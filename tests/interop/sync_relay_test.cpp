// kivoftp sync through the fault relay: a server behind a relay that resets connections at
// random points (and the control connection again and again), and a 2000-file tree that
// arrives whole all the same, in both engines, each retry said in one line.
#include "interop/FtpDriver.h"
#include "interop/MultiFileServers.h"
#include "interop/RelayedServer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <sstream>

namespace kivo::test {
namespace {

namespace fs = std::filesystem;

class SyncThroughResets : public testing::TestWithParam<Engine> {};

// Files of 1 to 3 KiB in 20 directories.
Tree smallFiles(int count) {
  Tree tree;
  for (int i = 0; i < count; ++i) {
    const std::string directory = "d" + std::to_string(i % 20);
    tree[directory] = "/";
    std::string content(1024 + (i * 37) % 2048, '\0');
    for (size_t k = 0; k < content.size(); ++k)
      content[k] = static_cast<char>((i * 131 + k * 7) & 0xFF);
    tree[directory + "/f" + std::to_string(i) + ".bin"] = content;
  }
  return tree;
}

int linesWith(const std::string& text, const std::string& part) {
  int count = 0;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (line.find(part) != std::string::npos) ++count;
  return count;
}

TEST_P(SyncThroughResets, ATreeArrivesWholeWhenOnePercentOfConnectionsAreReset) {
  if (std::string why = RelayedServer::missing(RelayedKind::Pyftpd); !why.empty())
    GTEST_SKIP() << why;
  RelayedServer server;
  FaultRelay::Rule data;
  data.link = FaultRelay::Link::data;
  data.connection = 0;
  data.action = FaultRelay::Action::resetRandomly;
  data.percent = 1;
  data.atByte = 3000;
  data.seed = 18;
  // The control connection is reset after every 60000 bytes of replies: the session logs in
  // again and goes on.
  FaultRelay::Rule control;
  control.link = FaultRelay::Link::control;
  control.direction = FaultRelay::Direction::toClient;
  control.atByte = 60000;
  control.action = FaultRelay::Action::reset;
  ASSERT_TRUE(server.start(RelayedKind::Pyftpd, false, {data, control})) << server.error();
  const Tree tree = smallFiles(2000);
  writeTree(server.remote("tree"), tree);

  TemporaryDirectory scratch;
  ASSERT_TRUE(writeTextFile(scratch / "password", server.endpoint().password + "\n", 0600));
  const std::string url = "ftp://" + server.endpoint().user +
                          "@127.0.0.1:" + std::to_string(server.endpoint().port) + "/tree/";
  std::vector<std::string> argv = {KIVO_CLI_PATH, "--password-file", scratch / "password"};
  if (GetParam() == Engine::EventDriven) argv.insert(argv.end(), {"--timeout", "0"});
  argv.insert(argv.end(), {"--retry", "10", "--retry-delay", "5", "sync", url, scratch / "down"});
  const ProgramResult result = runProgram(argv, 120000);
  ASSERT_EQ(result.exitCode, 0) << result.errors.substr(0, 4000);
  EXPECT_EQ(readTree(scratch / "down"), tree) << "every file byte for byte";
  EXPECT_GT(server.relay().faultsFired(), 5);
  const int retries = linesWith(result.errors, "kivoftp: retry ");
  EXPECT_GT(retries, 5) << result.errors;
  EXPECT_EQ(linesWith(result.errors, " of 11 in "), retries) << result.errors;
  // For bench/retry_run.sh.
  std::cout << "sync through resets: " << tree.size() << " entries, "
            << server.relay().faultsFired() << " resets, " << retries << " retries, "
            << server.relay().dataConnections() << " data connections\n";
}

INSTANTIATE_TEST_SUITE_P(Engines, SyncThroughResets,
                         testing::Values(Engine::Blocking, Engine::EventDriven),
                         [](const auto& info) { return std::string(engineName(info.param)); });

} // namespace
} // namespace kivo::test
