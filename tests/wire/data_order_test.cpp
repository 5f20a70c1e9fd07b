// When the passive data connection is made: as soon as the server has named it, before REST
// and the transfer command, which go out once the connection is up. Servers that read no
// further command until the data connection exists (as Twisted's does) then work with
// restarted transfers too, in both engines.
#include "support/BothEngines.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

namespace kivo::test {
namespace {

using Lines = std::vector<std::string>;

struct HeldCase {
  const char* name;
  bool extendedPassive;
  bool upload;
};

class ServerReadsNothingBeforeTheDataConnection : public EnginesAnd<HeldCase> {};

// After its passive reply the server takes the data connection before it reads another
// command: a client that waits for the 350 of REST before connecting never gets it.
TEST_P(ServerReadsNothingBeforeTheDataConnection, RestartedTransfersComplete) {
  const HeldCase& c = caseUnderTest();
  ScriptedData data;
  const std::string tail = "456789";
  scriptLogin();
  if (!c.upload) server.expect("SIZE f.bin").reply("213 10");
  server.expect(c.extendedPassive ? "EPSV" : "PASV")
      .reply(c.extendedPassive ? data.extendedPassiveReply() : data.passiveReply())
      .step("accept before reading on", data.accept());
  if (c.upload) {
    server.expect("APPE f.bin").reply("150 go").step("receive", data.receiveAll());
  } else {
    server.expect("REST 4")
        .reply("350 Restarting at 4")
        .expect("RETR f.bin")
        .reply("150 go")
        .step("send", data.send(tail))
        .step("close", data.close());
  }
  server.reply("226 done");
  startInEngine();
  waitAtMost(3000);
  ASSERT_EQ(ftp.put_ExtendedPassive(c.extendedPassive), 0u);
  writeFile("f.bin", c.upload ? "0123456789" : "0123");
  Variant local(path("f.bin"));
  const auto began = std::chrono::steady_clock::now();
  const Status status = perform(
      [&] { return c.upload ? ftp.Store("f.bin", local, 4) : ftp.Retrieve("f.bin", &local, 4); });
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(3)) << "not hung";
  EXPECT_EQ(status, 0u);
  server.verify();
  if (c.upload)
    EXPECT_EQ(data.received(), tail);
  else
    EXPECT_EQ(readFile("f.bin"), "0123" + tail);
}

INSTANTIATE_TEST_SUITE_P(Cases, ServerReadsNothingBeforeTheDataConnection,
                         testing::Combine(testing::Values(Engine::Blocking, Engine::EventDriven),
                                          testing::Values(HeldCase{"Pasv", false, false},
                                                          HeldCase{"Epsv", true, false},
                                                          HeldCase{"PasvUpload", false, true})),
                         engineAndCaseName<HeldCase>);

// A passive listener whose accept queue is full: a connection attempt to it stays unanswered
// (the kernel drops its SYN) until the queue is emptied, and is then made with the SYN sent
// again (about a second later).
class FullListener {
public:
  FullListener() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 0);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    filler_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ::connect(filler_, reinterpret_cast<sockaddr*>(&address), sizeof address);
  }
  ~FullListener() {
    for (int fd : {listener_, filler_, connection_})
      if (fd >= 0) ::close(fd);
  }
  FullListener(const FullListener&) = delete;
  FullListener& operator=(const FullListener&) = delete;

  std::string passiveReply() const {
    return "227 Entering Passive Mode (127,0,0,1," + std::to_string(port_ / 256) + "," +
           std::to_string(port_ % 256) + ")";
  }
  /// Takes the filler's connection off the queue, so the client's can come.
  ScriptedServer::Step makeRoom() {
    return [this](ScriptContext&) -> std::string {
      const int taken = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (taken < 0) return "the filler's connection was not queued";
      ::close(taken);
      ::close(filler_);
      filler_ = -1;
      return {};
    };
  }
  ScriptedServer::Step accept() {
    return [this](ScriptContext&) -> std::string {
      pollfd watched{listener_, POLLIN, 0};
      if (::poll(&watched, 1, 5000) != 1) return "no data connection arrived";
      connection_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      return connection_ >= 0 ? std::string() : std::string("accept failed");
    };
  }
  ScriptedServer::Step sendAndClose(std::string bytes) {
    return [this, bytes](ScriptContext&) -> std::string {
      const bool sent = ScriptContext::sendAll(connection_, bytes);
      ::close(connection_);
      connection_ = -1;
      return sent ? std::string() : std::string("send failed");
    };
  }

private:
  int listener_ = -1;
  int filler_ = -1;
  int connection_ = -1;
  int port_ = 0;
};

using DataOrder = BothEngines;

class DataOrderEventDriven : public TransferWire {
protected:
  size_t errorsWithCode(int32_t code) const {
    const std::string head = "Error " + std::to_string(code) + " ";
    return static_cast<size_t>(std::count_if(log.events.begin(), log.events.end(),
                                             [&](const auto& e) { return e.rfind(head, 0) == 0; }));
  }
};

// The transfer command goes out only once the data connection is up: while the server has not
// let the connection in, nothing follows PASV on the control connection.
TEST_P(DataOrder, TheVerbWaitsUntilTheDataConnectionIsMade) {
  FullListener data;
  scriptLogin()
      .expect("SIZE f")
      .reply("213 2")
      .expect("PASV")
      .reply(data.passiveReply())
      .expectNothingFor(std::chrono::milliseconds(300))
      .step("make room", data.makeRoom())
      .expect("RETR f")
      .step("accept", data.accept())
      .reply("150 go")
      .step("send", data.sendAndClose("ok"))
      .reply("226 done");
  startInEngine();
  EXPECT_EQ(retrieve("f"), 0u);
  EXPECT_EQ(text(), "ok");
  server.verify();
}

// A data connection that cannot be made fails the transfer with the connection's error, and
// neither REST nor the transfer command reaches the server.
TEST_P(DataOrder, AFailedDataConnectionSendsNoTransferCommand) {
  int closedPort = 0;
  {
    FullListener gone; // its port, free once it is closed
    const std::string reply = gone.passiveReply();
    closedPort = std::stoi(reply.substr(reply.rfind(',', reply.rfind(',') - 1) + 1)) * 256 +
                 std::stoi(reply.substr(reply.rfind(',') + 1));
  }
  scriptLogin()
      .expect("SIZE f")
      .reply("213 2")
      .expect("PASV")
      .reply("227 Entering Passive Mode (127,0,0,1," + std::to_string(closedPort / 256) + "," +
             std::to_string(closedPort % 256) + ")")
      .expect("NOOP")
      .reply("200 ok");
  startInEngine();
  writeFile("f", "0123");
  Variant local(path("f"));
  EXPECT_EQ(perform([&] { return ftp.Retrieve("f", &local, 2); }), makeError(mrConnectionRefused));
  EXPECT_EQ(perform([&] { return ftp.NoOperation(); }), 0u);
  server.verify();
  EXPECT_EQ(readFile("f"), "0123");
  const Lines received = server.received();
  EXPECT_EQ(std::count(received.begin(), received.end(), "RETR f"), 0);
  EXPECT_EQ(std::count(received.begin(), received.end(), "REST 2"), 0);
}

// AbortCommand while the data connection is still being made: nothing but PASV has reached
// the server, so nothing is aborted there (no ABOR); the transfer ends with mrAbort and the
// session goes on.
TEST_F(DataOrderEventDriven, AbortWhileTheDataConnectionIsMadeSendsNothingMore) {
  FullListener data;
  std::atomic<bool> passiveSent{false};
  scriptLogin()
      .expect("SIZE f")
      .reply("213 2")
      .expect("PASV")
      .reply(data.passiveReply())
      .step("note",
            [&passiveSent](ScriptContext&) {
              passiveSent = true;
              return std::string();
            })
      .expect("NOOP")
      .reply("200 ok");
  startLoggedIn();
  goEventDriven();
  std::string text;
  Variant result = Variant::ref(text);
  ASSERT_EQ(ftp.Retrieve("f", &result), 0u);
  ASSERT_TRUE(runUntil([&] { return passiveSent.load() && log.events.size() >= 4; }));
  EXPECT_EQ(ftp.AbortCommand(), 0u);
  EXPECT_TRUE(runUntil([&] {
    bool busy = true;
    ftp.get_Busy(&busy);
    return !busy;
  }));
  EXPECT_EQ(ftp.NoOperation(), 0u);
  EXPECT_TRUE(runUntil([&] { return server.finished(); }));
  server.verify();
  const Lines received = server.received();
  EXPECT_EQ(std::count(received.begin(), received.end(), "RETR f"), 0);
  EXPECT_EQ(std::count(received.begin(), received.end(), "ABOR"), 0);
  EXPECT_EQ(errorsWithCode(mrAbort), 1u);
}

INSTANTIATE_TEST_SUITE_P(Engines, DataOrder, testing::Values(Engine::Blocking, Engine::EventDriven),
                         engineName);

} // namespace
} // namespace kivo::test
