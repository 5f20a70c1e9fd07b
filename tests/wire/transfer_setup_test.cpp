// Setting up transfers on the wire: the representation prelude, the passive endpoint, restart
// offsets and the active-mode listener.
#include "support/ScriptedDataFixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace kivo::test {
namespace {

using Lines = std::vector<std::string>;

class Setup : public TransferWire {};

TEST_F(Setup, FirstTransferSendsTypeAndTheSecondDoesNot) {
  ScriptedData first, second;
  scriptLogin().expect("TYPE I").reply("200 binary");
  scriptPassiveDownload(first, "a.bin", "abc", "213 3");
  scriptPassiveDownload(second, "b.bin", "de", "213 2");
  startLoggedIn();
  ASSERT_EQ(ftp.put_Type(ftpImage), 0u);
  ByteArray bytes;
  Variant result = Variant::ref(bytes);
  ASSERT_EQ(ftp.Retrieve("a.bin", &result), 0u);
  EXPECT_EQ(bytes, (ByteArray{'a', 'b', 'c'}));
  ASSERT_EQ(ftp.Retrieve("b.bin", &result), 0u);
  EXPECT_EQ(bytes, (ByteArray{'d', 'e'}));
  server.verify();
  EXPECT_EQ(commandsAfterLogin(), (Lines{"TYPE I", "SIZE a.bin", "PASV", "RETR a.bin", "SIZE b.bin",
                                         "PASV", "RETR b.bin"}));
}

TEST_F(Setup, PreludeOrderIsTypeStructureModeAndZipSendsTypeIAgain) {
  ScriptedData first, second;
  scriptLogin().expect("TYPE I").reply("200 t").expect("STRU R").reply("200 s").expect("MODE B");
  server.reply("200 m");
  scriptPassiveDownload(first, "a", "x", "213 1");
  server.expect("TYPE I").reply("200 t");
  scriptPassiveDownload(second, "b", "y", "213 1");
  startLoggedIn();
  ASSERT_EQ(ftp.put_Type(ftpImage), 0u);
  ASSERT_EQ(ftp.put_FileStructure(ftpRecord), 0u);
  ASSERT_EQ(ftp.put_TransferMode(ftpBlock), 0u);
  Variant discard = Variant::refNull();
  ASSERT_EQ(ftp.Retrieve("a", &discard), 0u);
  ASSERT_EQ(ftp.put_Type(ftpZip), 0u);
  ASSERT_EQ(ftp.Retrieve("b", &discard), 0u);
  server.verify();
  EXPECT_EQ(server.finished(), true);
}

TEST_F(Setup, RefusedTypeFailsAndIsSentAgainNextTime) {
  ScriptedData data;
  scriptLogin().expect("TYPE E").reply("504 Type not supported");
  server.expect("TYPE E").reply("200 ok");
  scriptPassiveDownload(data, "e.txt", "ebc", "213 3");
  startLoggedIn();
  ASSERT_EQ(ftp.put_Type(ftpEbcdic), 0u);
  Variant discard = Variant::refNull();
  EXPECT_EQ(ftp.Retrieve("e.txt", &discard), makeError(mrProtocol));
  ErrorInfo info;
  ASSERT_TRUE(GetErrorInfo(&info));
  EXPECT_EQ(info.description, "504 Type not supported\r\n");
  EXPECT_EQ(ftp.Retrieve("e.txt", &discard), 0u);
  server.verify();
}

TEST_F(Setup, LineBreaksInRemoteNamesAreRefusedBeforeAnythingIsSent) {
  scriptLogin().expect("NOOP").reply("200 ok");
  startLoggedIn();
  Variant discard = Variant::refNull();
  EXPECT_EQ(ftp.Retrieve("a\r\nDELE b", &discard), makeError(mrInvalidParam1));
  EXPECT_EQ(ftp.Store("a\nDELE b", Variant("data")), makeError(mrInvalidParam1));
  EXPECT_EQ(ftp.List(std::string("x\0y", 3)), makeError(mrInvalidParam1));
  EXPECT_EQ(ftp.NameList("x\r"), makeError(mrInvalidParam1));
  EXPECT_EQ(ftp.NoOperation(), 0u);
  server.verify();
  EXPECT_EQ(commandsAfterLogin(), (Lines{"NOOP"}));
}

struct PassiveCase {
  const char* name;
  std::string reply; // "%" stands for the data listener's p1,p2
  bool useControlAddress;
  bool useReplyAddress;
  const char* connectedTo; // address the data connection reached; "" = must fail
};

class PassiveReplies : public TransferWire, public testing::WithParamInterface<PassiveCase> {};

TEST_P(PassiveReplies, ConnectOnlyWhereAllowed) {
  const PassiveCase& c = GetParam();
  ScriptedData data("0.0.0.0");
  std::string reply = c.reply;
  const std::string port =
      std::to_string(data.passivePort() / 256) + "," + std::to_string(data.passivePort() % 256);
  for (size_t at = reply.find('%'); at != std::string::npos; at = reply.find('%'))
    reply.replace(at, 1, port);
  const bool succeeds = *c.connectedTo != '\0';
  scriptLogin().expect("SIZE f").reply("213 2").expect("PASV").reply(reply);
  if (succeeds) {
    server.expect("RETR f").step("accept", data.accept()).reply("150 go");
    server.step("send", data.send("ok")).step("close", data.close()).reply("226 done");
  }
  server.expect("NOOP").reply("200 ok");
  startLoggedIn();
  ASSERT_EQ(ftp.put_UseControlAddressForPassive(c.useControlAddress), 0u);
  ASSERT_EQ(ftp.put_UsePassiveReplyAddress(c.useReplyAddress), 0u);
  std::string text;
  Variant result = Variant::ref(text);
  EXPECT_EQ(ftp.Retrieve("f", &result), succeeds ? 0u : makeError(mrProtocol));
  EXPECT_EQ(ftp.NoOperation(), 0u);
  server.verify();
  if (succeeds) {
    EXPECT_EQ(text, "ok");
    EXPECT_EQ(data.acceptedLocalAddress(), c.connectedTo);
  } else {
    EXPECT_EQ(commandsAfterLogin(), (Lines{"SIZE f", "PASV", "NOOP"}));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Replies, PassiveReplies,
    testing::Values(
        PassiveCase{"peer", "227 Entering Passive Mode (127,0,0,1,%).", false, false, "127.0.0.1"},
        PassiveCase{"thirdParty", "227 Entering Passive Mode (127,0,0,2,%).", false, false,
                    "127.0.0.1"},
        PassiveCase{"thirdPartyAsked", "227 Entering Passive Mode (127,0,0,2,%)", false, true,
                    "127.0.0.2"},
        PassiveCase{"controlAddress", "227 =127,0,0,2,% (127,0,0,2,%)", true, true, "127.0.0.1"},
        PassiveCase{"noParentheses", "227 Entering Passive Mode 127,0,0,1,%", false, false, ""},
        PassiveCase{"noClosing", "227 Entering Passive Mode (127,0,0,1,%", false, false, ""},
        PassiveCase{"fiveFields", "227 Entering Passive Mode (127,0,1,%)", false, false, ""},
        PassiveCase{"fieldTooLarge", "227 Entering Passive Mode (127,0,0,1,%,300)", false, false,
                    ""},
        PassiveCase{"laterTextIgnored", "227 Entering Passive Mode (127,0,0,1,%) (1,2,3,4,256,0)",
                    false, false, "127.0.0.1"},
        PassiveCase{"notANumber", "227 Entering Passive Mode (127,0,0,x1,%)", false, false, ""},
        PassiveCase{"portZero", "227 Entering Passive Mode (127,0,0,1,0,0)", false, false, ""}),
    [](const testing::TestParamInfo<PassiveCase>& info) { return std::string(info.param.name); });

TEST_F(Setup, RestartBeyond2GiBSendsRestAndWritesAtTheOffset) {
  const int64_t offset = (int64_t{1} << 31) + 100;
  const std::string tail = patternBytes(1000);
  ScriptedData data;
  scriptLogin()
      .expect("SIZE big.bin")
      .reply("213 " + std::to_string(offset + 1000))
      .expect("PASV")
      .reply(data.passiveReply())
      .expect("REST " + std::to_string(offset))
      .reply("350 Restarting")
      .expect("RETR big.bin")
      .step("accept", data.accept())
      .reply("150 go")
      .step("send", data.send(tail))
      .step("close", data.close())
      .reply("226 done");
  startLoggedIn();
  writeFile("big.bin", "head");
  Variant result(path("big.bin"));
  ASSERT_EQ(ftp.Retrieve("big.bin", &result, 100, 1), 0u);
  server.verify();

  std::ifstream in(path("big.bin"), std::ios::binary);
  std::string head(4, '\0');
  in.read(head.data(), 4);
  EXPECT_EQ(head, "head");
  in.seekg(offset);
  std::string written(1000, '\0');
  in.read(written.data(), 1000);
  EXPECT_TRUE(sameBytes(written, tail));
  EXPECT_EQ(std::filesystem::file_size(path("big.bin")), static_cast<uintmax_t>(offset + 1000));

  // Progress64 counts the position in the file: the offset plus the bytes received.
  const Lines chunks = chunkEvents("Progress64 ", ftpRetrieve);
  ASSERT_FALSE(chunks.empty());
  const int64_t end = offset + 1000;
  const int64_t size = offset + 1000;
  EXPECT_EQ(chunks.back(), std::to_string(end & 0x7FFFFFFF) + " " + std::to_string(end >> 31) +
                               " " + std::to_string(size & 0x7FFFFFFF) + " " +
                               std::to_string(size >> 31));
}

// A port of 127.0.0.1 nobody listens on, and a socket that keeps a port busy.
int freePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

class BusyPort {
public:
  explicit BusyPort(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
          ::listen(fd_, 1) == 0;
  }
  ~BusyPort() { ::close(fd_); }
  bool ok() const { return ok_; }

private:
  int fd_ = -1;
  bool ok_ = false;
};

std::string portArgumentFor(int port) {
  return "127,0,0,1," + std::to_string(port / 256) + "," + std::to_string(port % 256);
}

class Active : public TransferWire {
protected:
  // PORT, RETR, the server's connection, 150, the bytes, 226.
  void scriptActiveDownload(ScriptedData& data, const std::string& name, const std::string& bytes) {
    server.expect("SIZE " + name).reply("213 " + std::to_string(bytes.size()));
    server.step("PORT", data.expectPort()).reply("200 PORT ok").expect("RETR " + name);
    server.step("connect", data.connect()).reply("150 go").step("send", data.send(bytes));
    server.step("close", data.close()).reply("226 done");
  }
};

TEST_F(Active, PortRangeSkipsBusyPortsAndResumesWhereItStopped) {
  // Three ports in a row below the kernel's ephemeral range (and above the relays' passive
  // ranges), so that no other connection on the machine is given one of them meanwhile.
  int low = 0;
  for (int attempt = 0; attempt < 20 && low == 0; ++attempt) {
    const int candidate = 30100 + static_cast<int>((::getpid() * 7 + attempt * 131) % 2500);
    BusyPort probe0(candidate), probe1(candidate + 1), probe2(candidate + 2);
    if (!probe0.ok()) continue;
    if (probe1.ok() && probe2.ok()) low = candidate;
  }
  ASSERT_NE(low, 0) << "no three free ports in a row";
  BusyPort busy(low);
  ASSERT_TRUE(busy.ok());

  ScriptedData first, second, third;
  scriptLogin();
  scriptActiveDownload(first, "a", "1");
  scriptActiveDownload(second, "b", "22");
  scriptActiveDownload(third, "c", "333");
  startLoggedIn();
  ASSERT_EQ(ftp.put_Passive(false), 0u);
  ASSERT_EQ(ftp.put_LocalDataPort(std::to_string(low) + ":" + std::to_string(low + 2)), 0u);
  std::string text;
  Variant result = Variant::ref(text);
  ASSERT_EQ(ftp.Retrieve("a", &result), 0u);
  EXPECT_EQ(text, "1");
  text.clear();
  ASSERT_EQ(ftp.Retrieve("b", &result), 0u);
  EXPECT_EQ(text, "22");
  text.clear();
  ASSERT_EQ(ftp.Retrieve("c", &result), 0u);
  EXPECT_EQ(text, "333");
  server.verify();
  EXPECT_EQ(first.portArgument(), portArgumentFor(low + 1));
  EXPECT_EQ(second.portArgument(), portArgumentFor(low + 2));
  EXPECT_EQ(third.portArgument(), portArgumentFor(low + 1));
}

TEST_F(Active, NoFreePortInTheRangeFailsAndSendsNothing) {
  const int port = freePort();
  BusyPort busy(port);
  ASSERT_TRUE(busy.ok());
  scriptLogin().expect("NOOP").reply("200 ok");
  startLoggedIn();
  ASSERT_EQ(ftp.put_Passive(false), 0u);
  ASSERT_EQ(ftp.put_Type(ftpImage), 0u);
  ASSERT_EQ(ftp.put_LocalDataPort(std::to_string(port)), 0u);
  std::string port_text;
  ASSERT_EQ(ftp.get_LocalDataPort(&port_text), 0u);
  EXPECT_EQ(port_text, std::to_string(port));
  Variant discard = Variant::refNull();
  const Status status = ftp.Retrieve("a", &discard);
  EXPECT_TRUE(failed(status));
  EXPECT_EQ(errorCode(status), static_cast<uint32_t>(mrAddressInUse));
  bool blocked = true;
  ASSERT_EQ(ftp.get_Blocked(&blocked), 0u);
  EXPECT_FALSE(blocked);
  EXPECT_EQ(ftp.NoOperation(), 0u);
  server.verify();
  EXPECT_EQ(commandsAfterLogin(), (Lines{"NOOP"}));
}

TEST_F(Active, ConnectionsFromOtherHostsThanTheServerAreRefused) {
  ScriptedData data;
  scriptLogin().expect("SIZE a").reply("213 4");
  server.step("PORT", data.expectPort()).reply("200 PORT ok").expect("RETR a");
  server.step("intruder", data.connectRefused("127.0.0.2"));
  server.step("connect", data.connect("127.0.0.1")).reply("150 go");
  server.step("send", data.send("real")).step("close", data.close()).reply("226 done");
  startLoggedIn();
  ASSERT_EQ(ftp.put_Passive(false), 0u);
  std::string text;
  Variant result = Variant::ref(text);
  ASSERT_EQ(ftp.Retrieve("a", &result), 0u);
  EXPECT_EQ(text, "real");
  server.verify();
}

TEST_F(Active, EventDrivenActiveDownload) {
  ScriptedData data;
  scriptLogin();
  scriptActiveDownload(data, "e.bin", patternBytes(300000));
  startLoggedIn();
  ASSERT_EQ(ftp.put_Passive(false), 0u);
  goEventDriven();
  Variant result(path("e.bin"));
  ASSERT_EQ(ftp.Retrieve("e.bin", &result), 0u);
  ASSERT_TRUE(runUntil([&] {
    return !log.events.empty() && log.events.back().rfind("Progress64 14 0 226", 0) == 0;
  }));
  server.verify();
  EXPECT_TRUE(sameBytes(readFile("e.bin"), patternBytes(300000)));
}

} // namespace
} // namespace kivo::test
