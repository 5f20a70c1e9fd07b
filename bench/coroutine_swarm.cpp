// The same swarm two ways on one thread: N sessions each logging in and downloading one file
// that it discards, either as coroutines over kivo::Client ("coroutine") or as the event-driven
// Ftp objects of SessionSwarm ("events"). Prints one JSON object: sessions finished, MiB/s over
// the wall time, the process's CPU seconds during the run and its peak RSS. Run each form in a
// process of its own (coroutine_swarm.sh), so that the peak RSS is that form's.
//
//   coroutine_swarm --form coroutine|events --target FILE [--sessions N]
#include "ManySessionsServer.h"
#include "SessionSwarm.h"

#include "support/ChildProcess.h"

#include <kivoftp/Client.h>

#include <sys/resource.h>

#include <chrono>
#include <iomanip>
#include <iostream>
#include <string>
#include <vector>

namespace {

double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

long peakRssKib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

struct Outcome {
  int finished = 0;
  int64_t bytes = 0;
  double wallS = 0;
  double cpuS = 0;
};

kivo::Task<int64_t> download(const kivo::bench::SwarmTarget& target) {
  kivo::Client ftp({.host = target.host,
                    .port = static_cast<uint16_t>(target.port),
                    .user = target.user,
                    .password = kivo::Secret(target.password),
                    .timeout = std::chrono::seconds(120)});
  if (!co_await ftp.connectAsync()) co_return -1;
  int64_t bytes = 0;
  const kivo::ByteSink discard = [&bytes](std::span<const std::byte> chunk) {
    bytes += static_cast<int64_t>(chunk.size());
  };
  const kivo::Result<int64_t> got = co_await ftp.getAsync(target.path, discard);
  co_await ftp.closeAsync();
  co_return got ? bytes : -1;
}

Outcome coroutines(const kivo::bench::SwarmTarget& target, int sessions) {
  const double cpu = cpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  std::vector<kivo::Task<int64_t>> tasks;
  for (int i = 0; i < sessions; ++i)
    tasks.push_back(download(target));
  const std::vector<int64_t> bytes =
      kivo::run(kivo::EventLoop::current(), kivo::whenAll(std::move(tasks)));
  Outcome outcome;
  outcome.wallS = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  outcome.cpuS = cpuSeconds() - cpu;
  for (int64_t b : bytes) {
    if (b == target.bytes) ++outcome.finished;
    if (b > 0) outcome.bytes += b;
  }
  return outcome;
}

Outcome events(const kivo::bench::SwarmTarget& target, int sessions) {
  kivo::bench::SwarmOptions options;
  options.sessions = sessions;
  const kivo::bench::SwarmResult result = kivo::bench::runSwarm(target, options);
  Outcome outcome;
  outcome.wallS = result.wallMs / 1000;
  outcome.cpuS = result.cpuSeconds;
  for (const kivo::bench::SessionOutcome& s : result.sessions) {
    if (s.phase == kivo::bench::SessionOutcome::Phase::Finished) ++outcome.finished;
    outcome.bytes += s.bytes;
  }
  return outcome;
}

} // namespace

int main(int argc, char** argv) {
  std::string form, targetFile;
  int sessions = 200;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    if (name == "--form")
      form = argv[i + 1];
    else if (name == "--target")
      targetFile = argv[i + 1];
    else if (name == "--sessions")
      sessions = std::stoi(argv[i + 1]);
  }
  kivo::bench::SwarmTarget target;
  if ((form != "coroutine" && form != "events") ||
      !kivo::bench::parseTarget(kivo::test::readTextFile(targetFile), &target)) {
    std::cerr << "usage: coroutine_swarm --form coroutine|events --target FILE [--sessions N]\n";
    return 2;
  }
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
  const Outcome o = form == "coroutine" ? coroutines(target, sessions) : events(target, sessions);
  std::cout << std::fixed << std::setprecision(3) << "{\"form\": \"" << form
            << "\", \"sessions\": " << sessions << ", \"finished\": " << o.finished
            << ", \"mib_per_s\": " << (o.wallS > 0 ? o.bytes / 1048576.0 / o.wallS : 0)
            << ", \"wall_s\": " << o.wallS << ", \"cpu_s\": " << o.cpuS
            << ", \"peak_rss_mib\": " << peakRssKib() / 1024.0 << "}\n";
  return o.finished == sessions ? 0 : 1;
}
