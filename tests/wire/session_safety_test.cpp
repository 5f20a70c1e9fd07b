// What the session does with hostile input: caller arguments with line breaks never reach
// the wire; malformed, oversized or missing replies end the call with an error.
#include "support/ChildProcess.h"
#include "support/WireSession.h"

#include <kivoftp/Stream.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace kivo::test {
namespace {

using Safety = WireSession;

struct LineBreakCase {
  const char* name;
  Status (*call)(Ftp&);
  uint32_t code;
};

class LineBreaks : public WireSession, public ::testing::WithParamInterface<LineBreakCase> {};

TEST_P(LineBreaks, AreRefusedWithTheArgumentsErrorAndNothingIsSent) {
  scriptLogin().expect("NOOP").reply("200 ok");
  startLoggedIn();
  EXPECT_EQ(GetParam().call(ftp), makeError(GetParam().code));
  ErrorInfo info;
  ASSERT_TRUE(GetErrorInfo(&info));
  EXPECT_EQ(info.helpContext, GetParam().code);
  EXPECT_EQ(ftp.NoOperation(), 0u) << "the next line on the wire is NOOP";
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, LineBreaks,
    ::testing::Values(
        LineBreakCase{"deleteCrLf", [](Ftp& f) { return f.Delete("a\r\nDELE b"); }, 12001},
        LineBreakCase{"deleteNul", [](Ftp& f) { return f.Delete(std::string("a\0b", 3)); }, 12001},
        LineBreakCase{"commandLf",
                      [](Ftp& f) {
                        Variant r = std::string();
                        return f.Command("NOOP\nDELE x", &r);
                      },
                      12001},
        LineBreakCase{"renameSecond", [](Ftp& f) { return f.Rename("a", "b\nc"); }, 12002},
        LineBreakCase{"statusPath",
                      [](Ftp& f) {
                        Variant r = std::string();
                        return f.Status(&r, "x\r");
                      },
                      12002},
        LineBreakCase{"helpTopic",
                      [](Ftp& f) {
                        Variant r = std::string();
                        return f.Help(&r, "x\n");
                      },
                      12002},
        LineBreakCase{"siteModifier",
                      [](Ftp& f) {
                        Variant r = std::string();
                        return f.Site("x\r\nDELE y", &r);
                      },
                      12001},
        LineBreakCase{"directory", [](Ftp& f) { return f.put_Directory("/a\r\nRMD b"); }, 12001},
        LineBreakCase{"mkd", [](Ftp& f) { return f.MakeDirectory("d\n"); }, 12001},
        LineBreakCase{"proxyUser", [](Ftp& f) { return f.put_ProxyUsername("u\r\nX"); }, 12001},
        LineBreakCase{"proxyPassword", [](Ftp& f) { return f.put_ProxyPassword("p\n"); }, 12001},
        LineBreakCase{"loginUser", [](Ftp& f) { return f.Login("", "u\r\nX"); }, 12002},
        LineBreakCase{"loginPassword", [](Ftp& f) { return f.Login("", "u", "p\r\nDELE x"); },
                      12003},
        LineBreakCase{"loginAccount", [](Ftp& f) { return f.Login("", "u", "p", "a\n"); }, 12004}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Safety, LoginWithALineBreakInTheHostDoesNotConnect) {
  EXPECT_EQ(ftp.Login("127.0.0.1\r\nUSER x", "u", "p"), makeError(mrInvalidParam1));
  int32_t state = -1;
  EXPECT_EQ(ftp.get_State(&state), 0u);
  EXPECT_EQ(state, tcpClosed);
}

TEST_F(Safety, PasswordsStayOutOfEventsAndErrors) {
  server.reply("220 ready")
      .expect("USER u")
      .reply("331 pw")
      .expect("PASS s3cret")
      .reply("530 Login incorrect");
  server.start();
  EXPECT_EQ(ftp.Login("127.0.0.1", "u", "s3cret", "", server.port()), makeError(mrProtocol));
  for (const std::string& event : log.events)
    EXPECT_EQ(event.find("s3cret"), std::string::npos) << event;
  ErrorInfo info;
  ASSERT_TRUE(GetErrorInfo(&info));
  EXPECT_EQ(info.description, "530 Login incorrect\r\n");
}

// Lines that carry a secret are marked when queued: the trace shows their verb and "****",
// whatever the verb (the password, the account, a user's own PASS line).
TEST_F(Safety, MarkedSecretsAreMaskedInTheTrace) {
  server.reply("220 ready").expect("USER u").reply("331 pw").expect("PASS s3cret");
  server.reply("332 account please").expect("ACCT acc0unt").reply("230 in");
  server.expect("pass other").reply("202 done");
  server.start();
  const std::string trace = ::testing::TempDir() + "kivo_marked_" + std::to_string(::getpid());
  std::remove(trace.c_str());
  ASSERT_EQ(ftp.Trace(Variant(trace)), 0u);
  ASSERT_EQ(ftp.Login("127.0.0.1", "u", "s3cret", "acc0unt", server.port()), 0u);
  Variant reply = std::string();
  ASSERT_EQ(ftp.Command("pass other", &reply), 0u);
  server.verify();
  std::ifstream in(trace);
  std::stringstream text;
  text << in.rdbuf();
  std::remove(trace.c_str());
  EXPECT_EQ(text.str().find("s3cret"), std::string::npos) << text.str();
  EXPECT_EQ(text.str().find("acc0unt"), std::string::npos) << text.str();
  EXPECT_EQ(text.str().find("other"), std::string::npos) << text.str();
  EXPECT_NE(text.str().find("> ACCT ****\n"), std::string::npos) << text.str();
  EXPECT_NE(text.str().find("> PASS ****\n"), std::string::npos) << text.str();
}

// A Stream of the caller's takes the trace's lines instead of a file.
class CollectedText : public Stream {
public:
  Status Write(const uint8_t* data, size_t size, size_t* written) override {
    text.append(reinterpret_cast<const char*>(data), size);
    *written = size;
    return kOk;
  }
  Status Read(uint8_t*, size_t, size_t* read) override {
    *read = 0;
    return kOk;
  }
  std::string text;
};

TEST_F(Safety, TheTraceGoesToAStreamWithItsSecretsMasked) {
  server.reply("220 ready").expect("USER u").reply("331 pw").expect("PASS s3cret").reply("230 in");
  server.expect("NOOP").reply("200 \x1b[2J ok").expect("SYST").reply("215 UNIX");
  server.start();
  auto stream = std::make_shared<CollectedText>();
  ASSERT_EQ(ftp.Trace(Variant(ObjectPtr(stream)), true, true, "-> ", "<- "), 0u);
  ASSERT_EQ(ftp.Login("127.0.0.1", "u", "s3cret", "", server.port()), 0u);
  ASSERT_EQ(ftp.NoOperation(), 0u);
  ASSERT_EQ(ftp.Trace(Variant(std::string())), 0u);
  std::string system;
  ASSERT_EQ(ftp.get_System(&system), 0u);
  server.verify();
  EXPECT_EQ(stream->text, "<- 220 ready\n-- login: connect -> greeting\n"
                          "-- login: greeting -> user\n-> USER u\n<- 331 pw\n"
                          "-- login: user -> password\n-> PASS ****\n<- 230 in\n"
                          "-- login: password -> logged in\n-> NOOP\n<- 200 \x1b[2J ok\n")
      << "the bytes as they came, the caller's stream decides how to show them";
}

TEST_F(Safety, TheTraceFileIsNeverOpenedThroughASymbolicLink) {
  TemporaryDirectory dir;
  ASSERT_TRUE(writeTextFile(dir / "target", "kept\n"));
  ASSERT_EQ(::symlink((dir / "target").c_str(), (dir / "link").c_str()), 0);
  ASSERT_EQ(::symlink((dir / "made").c_str(), (dir / "dangling").c_str()), 0);
  for (const char* name : {"link", "dangling"}) {
    EXPECT_EQ(ftp.Trace(Variant(dir / name)), makeError(mrFile)) << name;
  }
  EXPECT_EQ(readTextFile(dir / "target"), "kept\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "made")) << "no file made through the link";
}

struct BadGreetingCase {
  const char* name;
  std::string bytes;
};

class BadGreetings : public WireSession, public ::testing::WithParamInterface<BadGreetingCase> {};

TEST_P(BadGreetings, EndTheLoginWithAProtocolError) {
  server.raw(GetParam().bytes).expectClose();
  server.start();
  EXPECT_EQ(ftp.Login("127.0.0.1", "u", "p", "", server.port()), makeError(mrProtocol));
  ASSERT_FALSE(log.events.empty());
  EXPECT_EQ(log.events.back(), "Error 11101 A error occured in the protocol.");
  EXPECT_TRUE(server.received().empty()) << "nothing is sent after a malformed reply";
}

INSTANTIATE_TEST_SUITE_P(
    Replies, BadGreetings,
    ::testing::Values(BadGreetingCase{"http", "HTTP/1.1 400 Bad Request\r\n\r\n"},
                      BadGreetingCase{"binary", std::string("\x16\x03\x01\x00\xa5\x01\n", 7)},
                      BadGreetingCase{"nul", std::string("220 hi\0USER\r\n", 13)},
                      BadGreetingCase{"nulInsideMultiLine",
                                      std::string("220-hi\r\n\0\r\n220 ok\r\n", 18)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Safety, AnOversizedMultiLineReplyEndsTheWait) {
  std::string huge = "211-start\r\n";
  const std::string line = " " + std::string(1021, 'x') + "\r\n";
  while (huge.size() < 5 * 1024 * 1024)
    huge += line;
  scriptLogin().expect("STAT").raw(huge + "211 end\r\n");
  startLoggedIn();
  Variant result = std::string();
  EXPECT_EQ(ftp.Status(&result), makeError(mrProtocol));
}

TEST_F(Safety, AnOverlongLineEndsTheWait) {
  scriptLogin().expect("NOOP").raw("200 " + std::string(100 * 1024, 'a') + "\r\n");
  startLoggedIn();
  const Status status = ftp.NoOperation();
  EXPECT_TRUE(failed(status));
  EXPECT_EQ(errorCode(status), static_cast<uint32_t>(mrProtocol));
}

TEST_F(Safety, ASilentServerTimesOut) {
  server.reply("220 ready").expect("USER u");
  server.start();
  ASSERT_EQ(ftp.put_TimeOut(300), 0u);
  const Status status = ftp.Login("127.0.0.1", "u", "p", "", server.port());
  EXPECT_EQ(errorCode(status), static_cast<uint32_t>(mrTimeout));
  bool blocked = true;
  EXPECT_EQ(ftp.get_Blocked(&blocked), 0u);
  EXPECT_FALSE(blocked);
}

TEST_F(Safety, AServerClosingMidReplyEndsTheWaitWithAnError) {
  scriptLogin().expect("HELP").raw("214-Commands\r\n USER").close();
  startLoggedIn();
  Variant result = std::string();
  EXPECT_TRUE(failed(ftp.Help(&result)));
}

TEST_F(Safety, AServerClosingMidReplyInEventDrivenOperationIsReported) {
  scriptLogin().expect("NOOP").raw("200-part").close();
  startLoggedIn();
  goEventDriven();
  EXPECT_EQ(ftp.NoOperation(), 0u);
  int32_t state = -1;
  ASSERT_TRUE(runUntil([&] {
    ftp.get_State(&state);
    return state == tcpClosed;
  }));
}

} // namespace
} // namespace kivo::test
