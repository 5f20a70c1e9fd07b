// Many event-driven sessions on one thread: each one's events move it through its phases;
// the run starts sessions and sends their QUIT between loop turns.
#include "SessionSwarm.h"

#include <kivoftp/kivoftp.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <memory>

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

// What the sessions tell the run; the run acts on it between loop turns, so that no session
// calls into another one from inside its events.
struct Board {
  int loginsEnded = 0;
  int ended = 0;
  int moving = 0;
  int maxMoving = 0;
  std::vector<size_t> toLogOut;
};

class Session : public FtpEvents {
public:
  Session(const SwarmTarget& target, Board& board, SessionOutcome& outcome, size_t index)
      : target_(target), board_(board), outcome_(outcome), index_(index) {
    ftp_.Advise(this, &cookie_);
    ftp_.put_TimeOut(0);
    ftp_.put_Type(ftpImage);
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

  void logOut() { ftp_.Logout(); }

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
      board_.maxMoving = std::max(board_.maxMoving, ++board_.moving);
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
    board_.toLogOut.push_back(index_);
  }

  const SwarmTarget& target_;
  Board& board_;
  SessionOutcome& outcome_;
  const size_t index_;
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

SwarmResult runSwarm(const SwarmTarget& target, const SwarmOptions& options) {
  SwarmResult result;
  const auto total = static_cast<size_t>(options.sessions);
  result.sessions.resize(total);
  Board board;
  std::vector<std::unique_ptr<Session>> sessions;
  for (size_t i = 0; i < total; ++i)
    sessions.push_back(std::make_unique<Session>(target, board, result.sessions[i], i));

  EventLoop& loop = EventLoop::current();
  const double cpuStart = cpuSecondsNow();
  const auto runStart = Clock::now();
  const auto deadline = runStart + std::chrono::milliseconds(options.limitMs);
  const auto startable = [&] {
    return options.pace == 0 ? total : static_cast<size_t>(options.pace + board.loginsEnded);
  };
  size_t next = 0;
  for (;;) {
    while (next < total && next < startable())
      sessions[next++]->start(runStart);
    for (size_t i : board.toLogOut)
      sessions[i]->logOut();
    board.toLogOut.clear();
    const auto now = Clock::now();
    if (board.ended == options.sessions || now >= deadline) break;
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    loop.runOnce(static_cast<int>(std::min<int64_t>(wait.count() + 1, 200)));
  }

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
