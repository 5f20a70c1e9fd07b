// Memory of event-driven sessions at rest: N sessions log in to the server of a many_sessions
// target file and stay logged in; once all are in (or the limit has passed), prints the
// process's resident set and its peak, so that two runs give the cost of each extra session.
//
//   idle_sessions --target FILE [--sessions N] [--limit-s S]
//       prints "sessions N logged_in K rss_kib R peak_kib P"
#include "ManySessionsServer.h"
#include "support/ChildProcess.h"

#include <kivoftp/kivoftp.h>

#include <sys/resource.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace {

// Logged in once its login's final reply is a 230; ended either way.
class Idle : public kivo::FtpEvents {
public:
  explicit Idle(const kivo::bench::SwarmTarget& target) : target_(target) {
    ftp_.Advise(this, &cookie_);
    ftp_.put_TimeOut(0);
  }
  ~Idle() override { ftp_.Unadvise(cookie_); }
  void start() {
    if (kivo::failed(ftp_.Login(target_.host, target_.user, target_.password, "", target_.port)))
      ended = true;
  }
  void Progress(int32_t, int32_t status, const std::string& reply, int32_t, int32_t) override {
    if (status == kivo::ftpError) ended = true;
    if (status == kivo::ftpOk && reply.rfind("230", 0) == 0) ended = loggedIn = true;
  }
  void Error(int32_t, const std::string&) override { ended = true; }

  bool ended = false;
  bool loggedIn = false;

private:
  const kivo::bench::SwarmTarget& target_;
  kivo::Ftp ftp_;
  uint32_t cookie_ = 0;
};

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM").
long statusKib(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  return -1;
}

} // namespace

int main(int argc, char** argv) {
  std::string targetFile;
  int sessions = 1;
  int limitS = 60;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--target") == 0) targetFile = argv[i + 1];
    if (std::strcmp(argv[i], "--sessions") == 0) sessions = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--limit-s") == 0) limitS = std::max(1, std::atoi(argv[i + 1]));
  }
  kivo::bench::SwarmTarget target;
  if (targetFile.empty() ||
      !kivo::bench::parseTarget(kivo::test::readTextFile(targetFile), &target)) {
    std::cerr << "usage: idle_sessions --target FILE [--sessions N] [--limit-s S]\n";
    return 2;
  }
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
  std::vector<std::unique_ptr<Idle>> all;
  for (int i = 0; i < sessions; ++i) {
    all.push_back(std::make_unique<Idle>(target));
    all.back()->start();
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limitS);
  const auto allEnded = [&] {
    for (const auto& idle : all)
      if (!idle->ended) return false;
    return true;
  };
  while (!allEnded() && std::chrono::steady_clock::now() < deadline)
    kivo::EventLoop::current().runOnce(100);
  int loggedIn = 0;
  for (const auto& idle : all)
    loggedIn += idle->loggedIn ? 1 : 0;
  std::cout << "sessions " << sessions << " logged_in " << loggedIn << " rss_kib "
            << statusKib("VmRSS") << " peak_kib " << statusKib("VmHWM") << "\n";
  return loggedIn == sessions ? 0 : 1;
}
