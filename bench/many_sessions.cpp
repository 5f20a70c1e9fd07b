// Many event-driven sessions on one thread against a local vsftpd, each downloading one file
// that it discards: how many finish, fail or hang, the aggregate throughput, the time to the
// first byte and how many sessions move data at once.
//
//   many_sessions [--sessions N] [--pace K] [--threads T] [--connect-limit L] [--size-mib M]
//                 [--limit-s S] [--target FILE] [--json]
//       N sessions (default 200) on this thread's EventLoop, or dealt to T loop threads (a
//       LoopPool; every login at once); K logins at a time (default 0: every session starts at
//       once); L: each session's ConnectLimit (default: the library's); each downloads M MiB
//       (default 8); sessions that have
//       not ended after S seconds (default 120) count as hung. FILE holds the target line
//       that --serve wrote; without it the program starts its own vsftpd. --json prints one
//       JSON object instead of the text report (times in ms, -1 where no session had one).
//   many_sessions --serve FILE [--sessions N] [--size-mib M]
//       starts vsftpd for N sessions serving an M MiB file, writes the target line to FILE
//       and runs until terminated (for many_sessions.sh)
#include "ManySessionsServer.h"
#include "ServeUntilSignal.h"
#include "SessionSwarm.h"

#include <sys/resource.h>

#include <algorithm>
#include <cstring>
#include <iomanip>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>

namespace {

using kivo::bench::SessionOutcome;
using kivo::bench::SwarmResult;

struct Options {
  kivo::bench::SwarmOptions swarm;
  int64_t sizeMib = 8;
  std::string serveFile;
  std::string targetFile;
  bool json = false;
};

bool parseOptions(int argc, char** argv, Options* options) {
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    if (name == "--json") {
      options->json = true;
      continue;
    }
    if (i + 1 == argc) return false;
    const std::string value = argv[++i];
    if (name == "--serve") {
      options->serveFile = value;
    } else if (name == "--target") {
      options->targetFile = value;
    } else {
      int number = 0;
      std::istringstream words(value);
      if (!(words >> number) || number < 0) return false;
      if (name == "--sessions" && number > 0)
        options->swarm.sessions = number;
      else if (name == "--pace")
        options->swarm.pace = number;
      else if (name == "--threads")
        options->swarm.threads = number;
      else if (name == "--connect-limit")
        options->swarm.connectLimit = number;
      else if (name == "--size-mib" && number > 0)
        options->sizeMib = number;
      else if (name == "--limit-s" && number > 0)
        options->swarm.limitMs = number * 1000;
      else
        return false;
    }
  }
  return true;
}

// Two descriptors a session, and the server's probe: past the usual 1024 at a few hundred.
void raiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
}

// The value at rank p (0..1) of the sorted values, nearest rank; -1 for none.
double percentile(std::vector<double> values, double p) {
  if (values.empty()) return -1;
  std::sort(values.begin(), values.end());
  const auto rank = static_cast<size_t>(p * static_cast<double>(values.size()) + 0.999999);
  return values[std::clamp<size_t>(rank, 1, values.size()) - 1];
}

struct Summary {
  int finished = 0;
  int failed = 0;
  int hung = 0;
  std::map<std::string, int> failures;   // by what ended them
  std::map<std::string, int> hungPhases; // by where they stopped
  std::vector<double> loginMs, firstByteMs;
  int64_t bytes = 0;
};

Summary summarize(const SwarmResult& result) {
  Summary summary;
  for (const SessionOutcome& session : result.sessions) {
    summary.bytes += session.bytes;
    if (session.loggedInMs >= 0) summary.loginMs.push_back(session.loggedInMs);
    if (session.firstByteMs >= 0) summary.firstByteMs.push_back(session.firstByteMs);
    if (session.phase == SessionOutcome::Phase::Finished) {
      ++summary.finished;
    } else if (session.phase == SessionOutcome::Phase::Failed) {
      ++summary.failed;
      ++summary.failures[session.failure];
    } else {
      ++summary.hung;
      ++summary.hungPhases[kivo::bench::phaseName(session.phase)];
    }
  }
  return summary;
}

double mibPerSecond(const Summary& summary, const SwarmResult& result) {
  return result.wallMs > 0 ? summary.bytes / 1048576.0 / (result.wallMs / 1000) : 0;
}

std::string jsonMap(const std::map<std::string, int>& counts) {
  std::string text = "{";
  for (const auto& [key, count] : counts)
    text += (text.size() > 1 ? ", \"" : "\"") + key + "\": " + std::to_string(count);
  return text + "}";
}

void printJson(const Options& options, const SwarmResult& result, const Summary& summary) {
  std::cout << std::fixed << std::setprecision(3) << "{\"sessions\": " << options.swarm.sessions
            << ", \"pace\": " << options.swarm.pace << ", \"threads\": " << options.swarm.threads
            << ", \"size_mib\": " << options.sizeMib
            << ", \"limit_s\": " << options.swarm.limitMs / 1000
            << ", \"finished\": " << summary.finished << ", \"failed\": " << summary.failed
            << ", \"hung\": " << summary.hung << ", \"failures\": " << jsonMap(summary.failures)
            << ", \"hung_phases\": " << jsonMap(summary.hungPhases)
            << ", \"bytes\": " << summary.bytes << ", \"wall_s\": " << result.wallMs / 1000
            << ", \"mib_per_s\": " << mibPerSecond(summary, result)
            << ", \"cpu_s\": " << result.cpuSeconds
            << ", \"login_ms_median\": " << percentile(summary.loginMs, 0.5)
            << ", \"login_ms_p95\": " << percentile(summary.loginMs, 0.95)
            << ", \"first_byte_ms_median\": " << percentile(summary.firstByteMs, 0.5)
            << ", \"first_byte_ms_p95\": " << percentile(summary.firstByteMs, 0.95)
            << ", \"max_moving\": " << result.maxMoving << "}\n";
}

std::string countList(const std::map<std::string, int>& counts) {
  std::string text;
  for (const auto& [key, count] : counts)
    text += (text.empty() ? "" : ", ") + key + " x" + std::to_string(count);
  return text.empty() ? "none" : text;
}

// Milliseconds with one decimal, "-" for none.
std::string milliseconds(double value) {
  if (value < 0) return "-";
  std::ostringstream text;
  text << std::fixed << std::setprecision(1) << value;
  return text.str();
}

void printText(const Options& options, const SwarmResult& result, const Summary& summary) {
  const auto& swarm = options.swarm;
  const std::string where = swarm.threads > 0
                                ? "over " + std::to_string(swarm.threads) + " loop threads, "
                                : std::string("on one thread, ");
  std::cout << std::fixed << std::setprecision(2) << "many_sessions: " << swarm.sessions
            << " sessions " << where
            << (swarm.pace == 0 || swarm.threads > 0
                    ? std::string("every login at once")
                    : std::to_string(swarm.pace) + " logins at a time")
            << ", " << options.sizeMib << " MiB each, limit " << swarm.limitMs / 1000 << " s\n"
            << "  finished " << summary.finished << ", failed " << summary.failed << " ("
            << countList(summary.failures) << "), hung " << summary.hung << " ("
            << countList(summary.hungPhases) << ")\n"
            << "  " << summary.bytes / 1048576.0 << " MiB in " << result.wallMs / 1000
            << " s: " << mibPerSecond(summary, result) << " MiB/s, client cpu " << result.cpuSeconds
            << " s\n"
            << "  login ms median " << milliseconds(percentile(summary.loginMs, 0.5)) << " p95 "
            << milliseconds(percentile(summary.loginMs, 0.95)) << "; first byte ms median "
            << milliseconds(percentile(summary.firstByteMs, 0.5)) << " p95 "
            << milliseconds(percentile(summary.firstByteMs, 0.95))
            << "; most sessions moving data at once " << result.maxMoving << "\n";
}

int run(const Options& options) {
  std::unique_ptr<kivo::bench::ManySessionsServer> server;
  kivo::bench::SwarmTarget target;
  if (!options.targetFile.empty()) {
    if (!kivo::bench::parseTarget(kivo::test::readTextFile(options.targetFile), &target)) {
      std::cerr << "many_sessions: " << options.targetFile << " holds no target line\n";
      return 1;
    }
  } else {
    server = std::make_unique<kivo::bench::ManySessionsServer>();
    if (!server->start(options.swarm.sessions, options.sizeMib << 20)) {
      std::cerr << "many_sessions: no server: " << server->error() << "\n";
      return 1;
    }
    target = server->target();
  }
  const SwarmResult result = kivo::bench::runSwarm(target, options.swarm);
  const Summary summary = summarize(result);
  if (options.json)
    printJson(options, result, summary);
  else
    printText(options, result, summary);
  return 0;
}

int serve(const Options& options) {
  kivo::bench::ManySessionsServer server;
  if (!server.start(options.swarm.sessions, options.sizeMib << 20)) {
    std::cerr << "many_sessions: no server: " << server.error() << "\n";
    return 1;
  }
  return kivo::bench::publishAndWait("many_sessions", options.serveFile,
                                     kivo::bench::formatTarget(server.target()));
}

} // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parseOptions(argc, argv, &options)) {
    std::cerr << "usage: many_sessions [--sessions N] [--pace K] [--threads T] [--connect-limit L] "
                 "[--size-mib M] [--limit-s S] [--target FILE] [--json]\n"
                 "       many_sessions --serve FILE [--sessions N] [--size-mib M]\n";
    return 2;
  }
  raiseDescriptorLimit();
  return options.serveFile.empty() ? run(options) : serve(options);
}
