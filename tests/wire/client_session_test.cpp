// kivo::Client against the scripted server: the destructor's logout is bounded when the server
// never answers QUIT, in both forms of the login; a moved-from Client refuses its calls.
#include "support/ScriptedServer.h"

#include <kivoftp/Client.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace kivo::test {
namespace {

using namespace std::chrono;

enum class Form { Blocking, Coroutine };

class ClientSession : public testing::TestWithParam<Form> {
protected:
  ClientOptions options() const {
    return {.host = "127.0.0.1",
            .port = static_cast<uint16_t>(server_.port()),
            .user = "u",
            .password = Secret("p"),
            .timeout = seconds(10),
            .features = false};
  }
  Result<void> connect(Client& client) {
    if (GetParam() == Form::Blocking) return client.connect();
    return run(EventLoop::current(), client.connectAsync());
  }
  void scriptLogin() {
    server_.reply("220 hi").expect("USER u").reply("331 pw").expect("PASS p").reply("230 ok");
  }

  ScriptedServer server_;
};

TEST_P(ClientSession, TheDestructorLogsOutWithinItsBoundWhenQuitGoesUnanswered) {
  scriptLogin();
  server_.expect("QUIT").expectNothingFor(milliseconds(4500));
  server_.start();
  steady_clock::time_point start;
  {
    Client client(options());
    ASSERT_TRUE(connect(client).ok());
    EXPECT_TRUE(client.connected());
    start = steady_clock::now();
  }
  const auto took = steady_clock::now() - start;
  EXPECT_LT(took, seconds(5)) << "the logout was not bounded";
  const std::vector<std::string> lines = server_.received();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "QUIT"), lines.end());
  server_.verify();
}

TEST_P(ClientSession, AMovedFromClientRefusesItsCallsAndTheNewOneGoesOn) {
  scriptLogin();
  server_.expect("NOOP").reply("200 fine").expect("QUIT").reply("221 bye").close();
  server_.start();
  Client first(options());
  ASSERT_TRUE(connect(first).ok());
  Client second(std::move(first));
  const Result<Reply> refused = GetParam() == Form::Blocking
                                    ? first.command("NOOP")
                                    : run(EventLoop::current(), first.commandAsync("NOOP"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code(), mrNotConnected);
  EXPECT_THROW(first.command("NOOP").value(), ClientError);
  EXPECT_THROW(orThrow(first.close()), ClientError);
  const Result<Reply> noop = GetParam() == Form::Blocking
                                 ? second.command("NOOP")
                                 : run(EventLoop::current(), second.commandAsync("NOOP"));
  ASSERT_TRUE(noop.ok()) << noop.error().message();
  EXPECT_EQ(noop->code, 200);
  EXPECT_TRUE(second.close().ok());
  server_.verify();
}

// Two coroutines awaiting the same Client at once: the second is refused, the first goes on.
TEST(ClientSessionCoroutines, ASecondCallWhileOneWaitsIsRefused) {
  ScriptedServer server;
  server.reply("220 hi").expect("USER u").reply("331 pw").expect("PASS p").reply("230 ok");
  server.expect("NOOP").reply("200 fine").expect("QUIT").reply("221 bye").close();
  server.start();
  Client client({.host = "127.0.0.1",
                 .port = static_cast<uint16_t>(server.port()),
                 .user = "u",
                 .password = Secret("p"),
                 .features = false});
  ASSERT_TRUE(run(EventLoop::current(), client.connectAsync()).ok());
  std::vector<Task<Result<Reply>>> both;
  both.push_back(client.commandAsync("NOOP"));
  both.push_back(client.commandAsync("NOOP"));
  const std::vector<Result<Reply>> results = run(EventLoop::current(), whenAll(std::move(both)));
  ASSERT_TRUE(results[0].ok()) << results[0].error().message();
  EXPECT_EQ(results[0]->code, 200);
  ASSERT_FALSE(results[1].ok());
  EXPECT_EQ(results[1].error().code(), mrBlocked);
  EXPECT_EQ(results[1].error().replyCode, 0);
  EXPECT_TRUE(run(EventLoop::current(), client.closeAsync()).ok());
  server.verify();
}

INSTANTIATE_TEST_SUITE_P(Forms, ClientSession, testing::Values(Form::Blocking, Form::Coroutine),
                         [](const testing::TestParamInfo<Form>& info) {
                           return info.param == Form::Blocking ? "Blocking" : "Coroutine";
                         });

} // namespace
} // namespace kivo::test
