// Trace and RawTrace of a connection's traffic: prompts, directions, masking of "PASS"
// arguments and of the proxy password, stopping, the trace callback, framed replies and notes.
#include "transport/LoopbackPeer.h"

#include "transport/SecureTcp.h"
#include "transport/TraceWriter.h"

#include <kivoftp/Constants.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace kivo::transport {
namespace {

using kivo::testing::LoopbackPeer;

std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

// True when text starts with a time of day in the form "HH:MM:SS.mmm ".
bool startsWithTime(const std::string& text) {
  const std::string shape = "00:00:00.000 ";
  if (text.size() < shape.size()) return false;
  for (size_t i = 0; i < shape.size(); ++i) {
    bool digit = text[i] >= '0' && text[i] <= '9';
    if (shape[i] == '0' ? !digit : text[i] != shape[i]) return false;
  }
  return true;
}

class TraceFile : public ::testing::Test {
protected:
  TraceFile()
      : path_(::testing::TempDir() + "kivo_trace_" + std::to_string(::getpid()) + "_" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".txt") {
    std::remove(path_.c_str());
    connection.setTimeout(3000);
  }
  ~TraceFile() override { std::remove(path_.c_str()); }

  // Connects to a peer that answers each received line with "200 <verb> ok".
  void connectToEcho(LoopbackPeer& peer) {
    ASSERT_EQ(connection.Connect("127.0.0.1", peer.port(), "", 0), kOk);
  }
  void send(const std::string& line) {
    int32_t count = 0;
    ASSERT_EQ(
        connection.Send(reinterpret_cast<const uint8_t*>(line.data()), line.size(), false, &count),
        kOk);
  }
  // Reads the echo's reply and traces it as the session traces the replies it framed.
  void readLine() {
    std::vector<uint8_t> line;
    int32_t count = 0;
    ASSERT_EQ(connection.ReceiveLine(&line, "\n", &count), kOk);
    connection.traceReply(
        std::string_view(reinterpret_cast<const char*>(line.data()), line.size()));
  }
  void exchange(const std::string& line) {
    send(line);
    readLine();
  }

  static LoopbackPeer::Script echo() {
    return [](int client) {
      for (;;) {
        std::string line = kivo::testing::receiveLine(client);
        if (line.empty()) return;
        kivo::testing::sendAll(client, "200 " + line.substr(0, line.find(' ')) + " ok\r\n");
      }
    };
  }

  std::string path_;
  SecureTcp connection;
};

TEST_F(TraceFile, WritesBothDirectionsWithPromptsAndMasksPass) {
  LoopbackPeer peer(echo());
  connectToEcho(peer);
  ASSERT_EQ(connection.Trace(Variant(path_), true, true, "-> ", "<- "), kOk);
  exchange("USER bob\r\n");
  exchange("PASS hunter2\r\n");
  exchange("pass Hunter2\r\n");
  connection.Abort();
  std::string trace = fileText(path_);
  EXPECT_EQ(trace, "-> USER bob\n"
                   "<- 200 USER ok\n"
                   "-> PASS ****\n"
                   "<- 200 PASS ok\n"
                   "-> pass ****\n"
                   "<- 200 pass ok\n");
  EXPECT_EQ(trace.find("unter2"), std::string::npos);
}

TEST_F(TraceFile, ProxyPasswordNeverAppears) {
  LoopbackPeer peer(echo());
  connection.setProxyPassword("pr0xy-pw");
  connectToEcho(peer);
  ASSERT_EQ(connection.Trace(Variant(path_), true, true, "> ", "< "), kOk);
  exchange("SITE bob pr0xy-pw\r\n");
  connection.Abort();
  std::string trace = fileText(path_);
  EXPECT_EQ(trace.find("pr0xy-pw"), std::string::npos);
  EXPECT_EQ(trace, "> SITE bob ****\n< 200 SITE ok\n");
}

TEST_F(TraceFile, OnlyTheSelectedDirectionAndNothingAfterStopping) {
  LoopbackPeer peer(echo());
  connectToEcho(peer);
  ASSERT_EQ(connection.Trace(Variant(path_), true, false, "> ", "< "), kOk);
  exchange("NOOP\r\n");
  ASSERT_EQ(connection.Trace(Variant(""), true, true, "> ", "< "), kOk);
  exchange("SYST\r\n");
  connection.Abort();
  EXPECT_EQ(fileText(path_), "> NOOP\n");
}

TEST_F(TraceFile, RawTraceKeepsTerminatorsAndShowsAddressAndTime) {
  LoopbackPeer peer(echo());
  connectToEcho(peer);
  ASSERT_EQ(connection.RawTrace(Variant(path_), true, true, "S: ", "R: ", true, true), kOk);
  exchange("PASS x\r\n");
  connection.Abort();
  std::string trace = fileText(path_);
  const std::string lines[] = {"[127.0.0.1] S: PASS ****\r\n", "[127.0.0.1] R: 200 PASS ok\r\n"};
  size_t at = 0;
  for (const std::string& line : lines) {
    ASSERT_TRUE(startsWithTime(trace.substr(at))) << trace;
    EXPECT_EQ(trace.substr(at + 13, line.size()), line) << trace;
    at += 13 + line.size();
  }
  EXPECT_EQ(at, trace.size()) << trace;
}

TEST_F(TraceFile, ResultThatIsNotAFileNameIsRefused) {
  EXPECT_EQ(connection.Trace(Variant(int32_t{5}), true, true, "", ""), makeError(mrInvalidParam1));
  EXPECT_EQ(
      connection.Trace(Variant(::testing::TempDir() + "no/such/dir/trace.txt"), true, true, "", ""),
      makeError(mrFile));
}

TEST_F(TraceFile, CallbackGetsTheSameLines) {
  LoopbackPeer peer(echo());
  connectToEcho(peer);
  std::vector<std::string> lines;
  connection.setTraceCallback([&](const std::string& line) { lines.push_back(line); });
  exchange("PASS top-secret\r\n");
  connection.Abort();
  EXPECT_EQ(lines, (std::vector<std::string>{"> PASS ****", "< 200 PASS ok"}));
}

// A received reply is written line by line as its reader framed it; notes go between the
// traffic with "-- ", whichever directions are traced, the proxy password masked in them too.
TEST(TraceLines, RepliesLineByLineAndNotesBetween) {
  TraceWriter writer;
  std::vector<std::string> lines;
  writer.setCallback([&](const std::string& line) { lines.push_back(line); });
  writer.setSecret("pr0xy-pw");
  writer.receivedReply("211-first\r\n second\r\n211 end\r\n");
  writer.note("login: user -> password pr0xy-pw");
  writer.receivedReply("220 no terminator");
  EXPECT_EQ(lines,
            (std::vector<std::string>{"< 211-first", "<  second", "< 211 end",
                                      "-- login: user -> password ****", "< 220 no terminator"}));
}

TEST_F(TraceFile, NotesInARawTraceCarryTheTimeAndEndTheirLine) {
  TraceWriter writer;
  TraceWriter::Options options;
  options.send = false;
  options.receive = false;
  options.raw = true;
  options.displayTime = true;
  ASSERT_EQ(writer.configure(Variant(path_), options), kOk);
  writer.receivedReply("200 ok\r\n");
  writer.note("transfer: setup -> open");
  const std::string trace = fileText(path_);
  ASSERT_TRUE(startsWithTime(trace)) << trace;
  EXPECT_EQ(trace.substr(13), "-- transfer: setup -> open\n");
}

TEST(TraceMasking, PassArgumentsWhateverTheirLength) {
  TraceWriter writer;
  std::vector<std::string> lines;
  writer.setCallback([&](const std::string& line) { lines.push_back(line); });
  std::string longSecret(10000, 'k');
  std::string command = "PASS " + longSecret + "\r\nNOOP\r\n";
  writer.sent(reinterpret_cast<const uint8_t*>(command.data()), command.size());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "> PASS ****");
  EXPECT_EQ(lines[1], "> NOOP");
}

TEST(TraceMasking, OnlyThePassVerbIsMasked) {
  struct Case {
    const char* line;
    const char* traced;
  };
  const Case cases[] = {
      {"PASS secret\r\n", "PASS ****\r\n"}, {"Pass secret\r\n", "Pass ****\r\n"},
      {"PASS\r\n", "PASS ****\r\n"},        {"PASV\r\n", "PASV\r\n"},
      {"PASSWORD x\r\n", "PASSWORD x\r\n"}, {"USER pass\r\n", "USER pass\r\n"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TraceWriter::mask(c.line, ""), c.traced) << c.line;
}

} // namespace
} // namespace kivo::transport
