// A burst of logins to one server: at most ConnectLimit connections of a loop connect and await
// their greeting at once (counted by the server), and a connection the server never greets is
// made again once (GreetingTimeOut) before the Login gives up with its own time-out.
#include "support/BothEngines.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <memory>
#include <thread>
#include <vector>

namespace kivo::test {
namespace {

using Clock = std::chrono::steady_clock;

// A script step: the connection stays silent, whatever the client says, until the client
// closes it.
std::string silentUntilClosed(ScriptContext& context) {
  std::string line;
  while (context.readLine(&line, std::chrono::milliseconds(5000))) {
  }
  char byte;
  return ::recv(context.control(), &byte, 1, MSG_DONTWAIT) == 0 ? std::string()
                                                                : "the client did not close";
}

using GreetingRetry = BothEngines;

TEST_P(GreetingRetry, ASilentFirstConnectionIsMadeAgainAndTheLoginGoesOn) {
  server.step("silent until the client drops it", silentUntilClosed).acceptNext();
  scriptLogin();
  server.start();
  ASSERT_EQ(ftp.put_GreetingTimeOut(200), 0u);
  if (eventDriven()) goEventDriven();
  waitAtMost(5000);
  EXPECT_EQ(perform([&] { return ftp.Login(serverHost, "u", "p", "", server.port()); }), 0u);
  server.verify();
  EXPECT_FALSE(server.connectionPending()) << "a third connection was made";
  int32_t state = tcpClosed;
  ftp.get_State(&state);
  EXPECT_EQ(state, tcpConnected);
}

TEST_P(GreetingRetry, AServerThatNeverGreetsFailsTheLoginAfterOneReconnect) {
  server.step("silent until the client drops it", silentUntilClosed)
      .acceptNext()
      .step("silent until the client gives up", silentUntilClosed);
  server.start();
  ASSERT_EQ(ftp.put_GreetingTimeOut(200), 0u);
  if (eventDriven()) goEventDriven();
  waitAtMost(1500);
  const Status status = perform([&] { return ftp.Login(serverHost, "u", "p", "", server.port()); });
  EXPECT_EQ(errorCode(status), mrTimeout);
  server.verify();
  EXPECT_FALSE(server.connectionPending()) << "a third connection was made";
  // The connection is let go (closing waits for the server to close its side too).
  const auto closed = [&] {
    int32_t state = tcpConnected;
    ftp.get_State(&state);
    return state == tcpClosed;
  };
  EXPECT_TRUE(runUntil(closed, std::chrono::milliseconds(3000)));
  bool busy = true;
  ftp.get_Busy(&busy);
  EXPECT_FALSE(busy);
}

TEST_P(GreetingRetry, WithoutAGreetingTimeOutTheFirstConnectionWaitsForTheLoginsOwn) {
  server.step("silent until the client gives up", silentUntilClosed);
  server.start();
  ASSERT_EQ(ftp.put_GreetingTimeOut(0), 0u);
  if (eventDriven()) goEventDriven();
  waitAtMost(600);
  const Status status = perform([&] { return ftp.Login(serverHost, "u", "p", "", server.port()); });
  EXPECT_EQ(errorCode(status), mrTimeout);
  server.verify();
  EXPECT_FALSE(server.connectionPending()) << "the connection was made again";
}

INSTANTIATE_TEST_SUITE_P(Engines, GreetingRetry,
                         ::testing::Values(Engine::Blocking, Engine::EventDriven), engineName);

// A server with a small accept queue that accepts every connection at once and greets the
// oldest one only when no new connection has come for a while, counting the connections that
// await their greeting: a client that opens more at once than it should shows in the count.
class HeldGreetings {
public:
  explicit HeldGreetings(int backlog) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener_, backlog) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      return;
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  ~HeldGreetings() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    for (int fd : ungreeted_)
      ::close(fd);
    for (int fd : greeted_)
      ::close(fd);
    ::close(listener_);
  }
  HeldGreetings(const HeldGreetings&) = delete;
  HeldGreetings& operator=(const HeldGreetings&) = delete;

  int port() const { return port_; }
  /// The most connections that awaited their greeting at one time.
  int mostAwaiting() const { return mostAwaiting_.load(); }
  int accepted() const { return accepted_.load(); }

private:
  static constexpr auto kQuiet = std::chrono::milliseconds(40);

  void run() {
    Clock::time_point lastChange = Clock::now();
    while (!stopping_) {
      pollfd listening{listener_, POLLIN, 0};
      if (::poll(&listening, 1, 5) == 1) {
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        ungreeted_.push_back(fd);
        ++accepted_;
        mostAwaiting_ = std::max(mostAwaiting_.load(), static_cast<int>(ungreeted_.size()));
        lastChange = Clock::now();
      } else if (!ungreeted_.empty() && Clock::now() - lastChange >= kQuiet) {
        const int fd = ungreeted_.front();
        ungreeted_.pop_front();
        ScriptContext::sendAll(fd, "220 ready\r\n");
        greeted_.push_back(fd);
        lastChange = Clock::now();
      }
    }
  }

  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::deque<int> ungreeted_;
  std::vector<int> greeted_;
  std::atomic<int> mostAwaiting_{0};
  std::atomic<int> accepted_{0};
};

struct BurstCase {
  const char* name;
  int sessions;
  int32_t limit;
  int backlog;
  /// A blocking Login joins the burst after the event-driven ones.
  bool blockingLast;
  int mostAwaiting;
};

class Bursts : public ::testing::TestWithParam<BurstCase> {};

// Every session logs in without a user, so its Login ends with the greeting.
TEST_P(Bursts, AtMostTheLimitConnectAndAwaitTheirGreetingAtOnce) {
  const BurstCase& burst = GetParam();
  HeldGreetings server(burst.backlog);
  ASSERT_NE(server.port(), 0);
  std::vector<std::unique_ptr<Ftp>> sessions;
  std::vector<std::unique_ptr<EventLog>> logs;
  std::vector<uint32_t> cookies(static_cast<size_t>(burst.sessions));
  for (int i = 0; i < burst.sessions; ++i) {
    sessions.push_back(std::make_unique<Ftp>());
    logs.push_back(std::make_unique<EventLog>());
    Ftp& ftp = *sessions.back();
    ASSERT_EQ(ftp.Advise(logs.back().get(), &cookies[static_cast<size_t>(i)]), 0u);
    ASSERT_EQ(ftp.put_ConnectLimit(burst.limit), 0u);
    const bool blocking = burst.blockingLast && i + 1 == burst.sessions;
    ASSERT_EQ(ftp.put_TimeOut(blocking ? 8000 : 0), 0u);
    ASSERT_EQ(ftp.Login("127.0.0.1", "", "", "", server.port()), 0u) << "session " << i;
  }
  const auto greeted = [&] {
    for (const auto& ftp : sessions) {
      bool busy = true;
      ftp->get_Busy(&busy);
      if (busy) return false;
    }
    return true;
  };
  ASSERT_TRUE(runUntil(greeted, std::chrono::milliseconds(8000)));
  for (size_t i = 0; i < sessions.size(); ++i) {
    int32_t state = tcpClosed;
    sessions[i]->get_State(&state);
    EXPECT_EQ(state, tcpConnected) << "session " << i;
    for (const std::string& event : logs[i]->events)
      EXPECT_NE(event.rfind("Error", 0), 0u) << "session " << i << ": " << event;
  }
  EXPECT_EQ(server.accepted(), burst.sessions) << "connections were lost and made again";
  EXPECT_EQ(server.mostAwaiting(), burst.mostAwaiting);
}

INSTANTIATE_TEST_SUITE_P(Limits, Bursts,
                         ::testing::Values(BurstCase{"limitOfThree", 10, 3, 3, false, 3},
                                           BurstCase{"blockingLoginWaitsItsTurn", 4, 3, 3, true, 3},
                                           BurstCase{"noLimit", 8, 0, 16, false, 8}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace kivo::test
