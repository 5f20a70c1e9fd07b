// The examples as a user runs them: the event-driven listing prints what it lists, and each
// failure as one line (a connection's failure has no line end of its own, a server's refusal
// has one).
#include "interop/FtpDriver.h"
#include "support/ScriptedServer.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace kivo::test {
namespace {

TEST(EventListingExample, PrintsEachFailureAsOneLine) {
  const std::string refusedPort = std::to_string(freeLocalPort());
  auto refused = runProgram({KIVO_EVENT_LISTING_PATH, "127.0.0.1", "u", "p", "", refusedPort});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_EQ(refused.errors.rfind("error 10061: ", 0), 0u) << refused.errors;
  EXPECT_EQ(std::count(refused.errors.begin(), refused.errors.end(), '\n'), 1) << refused.errors;
  EXPECT_EQ(refused.errors.back(), '\n') << refused.errors;

  ScriptedServer refusing;
  refusing.reply("220 ready").expect("USER u").reply("331 pw").expect("PASS wrong");
  refusing.reply("530 Login incorrect.").expect("QUIT").reply("221 bye");
  refusing.start();
  auto wrongPassword = runProgram(
      {KIVO_EVENT_LISTING_PATH, "127.0.0.1", "u", "wrong", "", std::to_string(refusing.port())});
  EXPECT_EQ(wrongPassword.exitCode, 1);
  EXPECT_EQ(wrongPassword.errors, "error 11101: 530 Login incorrect.\n");
  refusing.verify();

  PyFtpdServer server;
  KIVO_START_SERVER_OR_SKIP(server);
  const std::string port = std::to_string(server.port());
  ASSERT_TRUE(writeTextFile(server.root() + "/listed.txt", "abc"));
  auto listed = runProgram({KIVO_EVENT_LISTING_PATH, "127.0.0.1", server.endpoint().user,
                            server.endpoint().password, "", port});
  EXPECT_EQ(listed.exitCode, 0) << listed.errors;
  EXPECT_NE(listed.output.find("- 3 listed.txt\n"), std::string::npos) << listed.output;
}

} // namespace
} // namespace kivo::test
