// The greeting as one reply: the server is recognised from any of its lines.
#include "security/LoginOperation.h"
#include "session/Session.h"
#include "support/ScriptedServer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace kivo::test {
namespace {

struct GreetingCase {
  const char* name;
  std::string greeting;
  int32_t serverKind;
};

class Greetings : public ::testing::TestWithParam<GreetingCase> {};

TEST_P(Greetings, RecogniseTheServerFromTheWholeReply) {
  ScriptedServer server;
  server.raw(GetParam().greeting);
  server.start();
  session::Session session;
  session.activate();
  security::HashLogin hashLogin;
  auto login = std::make_shared<security::LoginOperation>(
      session, true,
      security::LoginOperation::Arguments{"127.0.0.1", "", Secret(), Secret(), server.port()},
      hashLogin);
  session.start(login);
  ASSERT_EQ(session.wait(*login, 3000), 0u);
  EXPECT_EQ(session.serverKind(), GetParam().serverKind);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, Greetings,
    ::testing::Values(
        GreetingCase{"plain", "220 ready\r\n", 0},
        GreetingCase{"markerOnTheLastLine", "220-Welcome\r\n220 GlobalSCAPE EFT Server\r\n", 1},
        GreetingCase{"markerOnAContinuationLine",
                     "220-GlobalSCAPE Secure FTP Server\r\n220 ready\r\n", 1},
        GreetingCase{"markerOnATextLine", "220-Welcome\r\n  by globalscape\r\n220 ready\r\n", 1}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace kivo::test
