// Many event-driven Ftp sessions, each logging in and downloading one file that it discards as
// it arrives, on the calling thread's EventLoop or spread over the threads of a LoopPool; the
// run is bounded by a time limit of its own, so that a session that never ends is counted
// instead of waited for.
#pragma once

#include "ManySessionsServer.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kivo::bench {

struct SwarmOptions {
  int sessions = 200;
  /// At most this many logins run at once; the next session starts when one of them ends.
  /// 0 starts every session at once.
  int pace = 0;
  /// The run ends after this long; sessions that have not ended by then are hung.
  int limitMs = 120000;
  /// 0: every session on the calling thread's loop. More: the sessions dealt in turn to that
  /// many loop threads (a LoopPool), every login at once (pace does not apply).
  int threads = 0;
  /// Each session's ConnectLimit; -1 keeps the library's default.
  int connectLimit = -1;
};

/// What became of one session. Times are milliseconds from the session's start, -1 when the
/// moment never came.
struct SessionOutcome {
  /// Where the session is (at the end of the run: where it ended or hung). Connecting lasts
  /// until the first reply, the greeting.
  enum class Phase { NotStarted, Connecting, LoggingIn, Requesting, Moving, Finished, Failed };
  Phase phase = Phase::NotStarted;
  std::string failure;   ///< what ended a failed session: an error number or a reply code
  double startedMs = -1; ///< from the run's start
  double loggedInMs = -1;
  double firstByteMs = -1;
  double endedMs = -1;
  int64_t bytes = 0;
};

struct SwarmResult {
  std::vector<SessionOutcome> sessions;
  double wallMs = 0;     ///< from the first start to the last end, or to the limit
  int maxMoving = 0;     ///< most sessions between their first and last byte at one moment
  double cpuSeconds = 0; ///< user + sys time of this process during the run
};

/// Runs the sessions against the target until each has ended or the limit has passed.
SwarmResult runSwarm(const SwarmTarget& target, const SwarmOptions& options);

const char* phaseName(SessionOutcome::Phase phase);

} // namespace kivo::bench
