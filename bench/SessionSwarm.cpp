// Many event-driven sessions: each one's events move it through its phases, and a session that
// has finished sends its QUIT from a task of its loop, after the event. On one thread the run
// starts the sessions between loop turns; over a pool each thread starts its own.
#include "SessionSwarm.h"

#include <kivoftp/kivoftp.h>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace kivo::bench {
namespace {

using Clock = std::chrono::steady_clock;
using Phase = SessionOutcome::Phase;

double millisecondsBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

double cpuSecondsNow() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// What the sessions tell the run (from any of the loop threads).
struct Board {
  std::atomic<int> loginsEnded{0};
  std::atomic<int> ended{0};
  std::atomic<int> moving{0};
  std::atomic<int> maxMoving{0};

  void startMoving() {
    const int now = ++moving;
    int most = maxMoving.load();
    while (now > most && !maxMoving.compare_exchange_weak(most, now)) {
    }
  }
};

class Session : public FtpEvents {
public:
  Session(const SwarmTarget& target, Board& board, SessionOutcome& outcome, int connectLimit)
      : target_(target), board_(board), outcome_(outcome) {
    ftp_.Advise(this, &cookie_);
    ftp_.put_TimeOut(0);
    ftp_.put_Type(ftpImage);
    if (connectLimit >= 0) ftp_.put_ConnectLimit(connectLimit);
  }
  ~Session() override {
    ftp_.Unadvise(cookie_);
    ftp_.Abort();
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  void start(Clock::time_point runStart) {
    started_ = Clock::now();
    outcome_.startedMs = millisecondsBetween(runStart, started_);
    outcome_.phase = Phase::Connecting;
    const Status status =
        ftp_.Login(target_.host, target_.user, target_.password, "", target_.port);
    if (failed(status)) fail("error " + std::to_string(errorCode(status)));
  }

  void Progress(int32_t command, int32_t status, const std::string& reply, int32_t,
                int32_t) override {
    if (ended()) return;
    if (outcome_.phase == Phase::Connecting) outcome_.phase = Phase::LoggingIn;
    if (status == ftpError) {
      fail("reply " + reply.substr(0, 3));
    } else if (outcome_.phase == Phase::LoggingIn) {
      if (status == ftpOk && reply.rfind("23", 0) == 0) loggedIn();
    } else if (command == ftpRetrieve && status == ftpOk) {
      if (outcome_.bytes == target_.bytes)
        finish();
      else
        fail("short " + std::to_string(outcome_.bytes));
    }
  }

  // The data's Progress64 carries the running count; the final reply's carries none.
  void Progress64(int32_t command, int32_t status, const std::string&, int32_t countLow,
                  int32_t countHigh, int32_t, int32_t) override {
    if (ended() || command != ftpRetrieve || status != ftpInProgress) return;
    const int64_t count = static_cast<int64_t>(countHigh) << 31 | countLow;
    if (count <= outcome_.bytes) return;
    if (outcome_.phase == Phase::Requesting) {
      outcome_.phase = Phase::Moving;
      outcome_.firstByteMs = sinceStart();
      moving_ = true;
      board_.startMoving();
    }
    outcome_.bytes = count;
    if (count >= target_.bytes) stopMoving();
  }

  void Error(int32_t number, const std::string& description) override {
    if (number == mrProtocol)
      fail("reply " + description.substr(0, 3));
    else
      fail("error " + std::to_string(number));
  }

  void State() override {
    int32_t state = tcpClosed;
    ftp_.get_State(&state);
    if (state == tcpClosed) fail("closed");
  }

private:
  bool ended() const {
    return outcome_.phase == Phase::Finished || outcome_.phase == Phase::Failed;
  }
  double sinceStart() const { return millisecondsBetween(started_, Clock::now()); }

  void loggedIn() {
    outcome_.loggedInMs = sinceStart();
    outcome_.phase = Phase::Requesting;
    ++board_.loginsEnded;
    const Status status = ftp_.Retrieve(target_.path, &discard_);
    if (failed(status)) fail("error " + std::to_string(errorCode(status)));
  }

  void stopMoving() {
    if (!moving_) return;
    moving_ = false;
    --board_.moving;
  }

  void end(Phase phase) {
    if (outcome_.phase == Phase::Connecting || outcome_.phase == Phase::LoggingIn)
      ++board_.loginsEnded;
    stopMoving();
    outcome_.phase = phase;
    outcome_.endedMs = sinceStart();
    ++board_.ended;
  }

  void fail(const std::string& why) {
    if (ended()) return;
    outcome_.failure = why;
    end(Phase::Failed);
  }

  void finish() {
    end(Phase::Finished);
    EventLoop::current().post([this, alive = std::weak_ptr<bool>(alive_)] {
      if (alive.lock()) ftp_.Logout();
    });
  }

  const SwarmTarget& target_;
  Board& board_;
  SessionOutcome& outcome_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  Ftp ftp_;
  uint32_t cookie_ = 0;
  Variant discard_ = Variant::refNull();
  Clock::time_point started_;
  bool moving_ = false;
};

} // namespace

const char* phaseName(Phase phase) {
  switch (phase) {
  case Phase::NotStarted:
    return "not started";
  case Phase::Connecting:
    return "connecting";
  case Phase::LoggingIn:
    return "logging in";
  case Phase::Requesting:
    return "requesting";
  case Phase::Moving:
    return "moving data";
  case Phase::Finished:
    return "finished";
  case Phase::Failed:
    return "failed";
  }
  return "?";
}

namespace {

// Every session on the calling thread's loop; at most pace logins at a time when pace is set.
void runOnThisThread(const SwarmTarget& target, const SwarmOptions& options, SwarmResult& result,
                     Board& board, Clock::time_point runStart) {
  const auto total = static_cast<size_t>(options.sessions);
  std::vector<std::unique_ptr<Session>> sessions;
  for (size_t i = 0; i < total; ++i)
    sessions.push_back(
        std::make_unique<Session>(target, board, result.sessions[i], options.connectLimit));
  EventLoop& loop = EventLoop::current();
  const auto deadline = runStart + std::chrono::milliseconds(options.limitMs);
  const auto startable = [&] {
    return options.pace == 0 ? total : static_cast<size_t>(options.pace + board.loginsEnded);
  };
  size_t next = 0;
  for (;;) {
    while (next < total && next < startable())
      sessions[next++]->start(runStart);
    const auto now = Clock::now();
    if (board.ended == options.sessions || now >= deadline) break;
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    loop.runOnce(static_cast<int>(std::min<int64_t>(wait.count() + 1, 200)));
  }
}

// The sessions dealt in turn to the pool's threads, each created, started and destroyed by a
// task of its own thread; this thread only watches the count of ended sessions.
void runOnPool(const SwarmTarget& target, const SwarmOptions& options, SwarmResult& result,
               Board& board, Clock::time_point runStart) {
  LoopPool pool(options.threads);
  std::vector<std::vector<std::unique_ptr<Session>>> sessionsOf(static_cast<size_t>(pool.size()));
  for (int thread = 0; thread < pool.size(); ++thread)
    pool.post(thread, [&, thread] {
      auto& mine = sessionsOf[static_cast<size_t>(thread)];
      for (int i = thread; i < options.sessions; i += pool.size())
        mine.push_back(std::make_unique<Session>(
            target, board, result.sessions[static_cast<size_t>(i)], options.connectLimit));
      for (const auto& session : mine)
        session->start(runStart);
    });
  const auto deadline = runStart + std::chrono::milliseconds(options.limitMs);
  while (board.ended < options.sessions && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  for (int thread = 0; thread < pool.size(); ++thread)
    pool.call(thread, [&, thread] { sessionsOf[static_cast<size_t>(thread)].clear(); });
}

} // namespace

SwarmResult runSwarm(const SwarmTarget& target, const SwarmOptions& options) {
  SwarmResult result;
  result.sessions.resize(static_cast<size_t>(options.sessions));
  Board board;
  const double cpuStart = cpuSecondsNow();
  const auto runStart = Clock::now();
  if (options.threads > 0)
    runOnPool(target, options, result, board, runStart);
  else
    runOnThisThread(target, options, result, board, runStart);

  result.wallMs = millisecondsBetween(runStart, Clock::now());
  if (board.ended == options.sessions) {
    result.wallMs = 0;
    for (const SessionOutcome& outcome : result.sessions)
      result.wallMs = std::max(result.wallMs, outcome.startedMs + outcome.endedMs);
  }
  result.maxMoving = board.maxMoving;
  result.cpuSeconds = cpuSecondsNow() - cpuStart;
  return result;
}

} // namespace kivo::bench
