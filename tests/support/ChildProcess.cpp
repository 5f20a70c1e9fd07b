// Child processes and scratch directories for tests that run real programs.
#include "support/ChildProcess.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <thread>

extern char** environ;

namespace kivo::test {
namespace {

using Clock = std::chrono::steady_clock;

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> result;
  for (auto& s : strings)
    result.push_back(s.data());
  result.push_back(nullptr);
  return result;
}

std::vector<std::string> environmentWith(const std::vector<std::string>& extra) {
  std::vector<std::string> result;
  for (char** entry = environ; *entry != nullptr; ++entry)
    result.emplace_back(*entry);
  result.insert(result.end(), extra.begin(), extra.end());
  return result;
}

// Orphans of our servers (per-session processes outliving their listener) are re-parented to
// this process instead of init, so terminateGroup can reap them and leave no zombies behind.
void becomeSubreaper() {
  static const bool done = prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
  (void)done;
}

// Spawns argv in a new process group, stdin from /dev/null, stdout and stderr to the files.
int spawn(std::vector<std::string> argv, const std::string& outFile, const std::string& errFile,
          const std::vector<std::string>& extraEnvironment) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                   0644);
  if (errFile == outFile) {
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  } else {
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0644);
  }
  becomeSubreaper();
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  auto environment = environmentWith(extraEnvironment);
  auto argvPointers = pointers(argv);
  auto environmentPointers = pointers(environment);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, argv[0].c_str(), &actions, &attributes, argvPointers.data(),
                       environmentPointers.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  return rc == 0 ? pid : -1;
}

// Waits for pid up to timeoutMs; returns its wait status, or -1 when it is still running.
int waitFor(int pid, int timeoutMs) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return status;
    if (Clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Kills what is left of the group after its leader has gone and reaps it.
void killAndReapGroup(int pid) {
  kill(-pid, SIGKILL);
  auto deadline = Clock::now() + std::chrono::seconds(2);
  while (Clock::now() < deadline) {
    pid_t reaped = waitpid(-pid, nullptr, WNOHANG);
    if (reaped < 0) break;
    if (reaped == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

void terminateGroup(int pid) {
  kill(-pid, SIGTERM);
  if (waitFor(pid, 3000) == -1) {
    kill(-pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  killAndReapGroup(pid);
}

} // namespace

TemporaryDirectory::TemporaryDirectory() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/kivoftp-test-XXXXXX";
  if (mkdtemp(pattern.data()) != nullptr) {
    chmod(pattern.c_str(), 0755);
    path_ = pattern;
  }
}

TemporaryDirectory::~TemporaryDirectory() {
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

ChildProcess::~ChildProcess() {
  stop();
}

bool ChildProcess::start(const std::vector<std::string>& argv, const std::string& logFile,
                         const std::vector<std::string>& extraEnvironment) {
  stop();
  logFile_ = logFile;
  pid_ = spawn(argv, logFile, logFile, extraEnvironment);
  return pid_ > 0;
}

bool ChildProcess::running() {
  if (pid_ <= 0) return false;
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) == pid_) {
    killAndReapGroup(pid_);
    pid_ = -1;
    return false;
  }
  return true;
}

void ChildProcess::stop() {
  if (pid_ <= 0) return;
  terminateGroup(pid_);
  pid_ = -1;
}

std::string ChildProcess::log(size_t maxBytes) const {
  std::string text = readTextFile(logFile_);
  return text.size() > maxBytes ? text.substr(text.size() - maxBytes) : text;
}

ProgramResult runProgram(const std::vector<std::string>& argv, int timeoutMs,
                         const std::vector<std::string>& extraEnvironment) {
  ProgramResult result;
  TemporaryDirectory scratch;
  if (scratch.path().empty() || argv.empty()) return result;
  std::string outFile = scratch / "stdout";
  std::string errFile = scratch / "stderr";
  int pid = spawn(argv, outFile, errFile, extraEnvironment);
  if (pid <= 0) return result;
  int status = waitFor(pid, timeoutMs);
  if (status == -1) {
    terminateGroup(pid);
  } else if (WIFEXITED(status)) {
    result.exitCode = WEXITSTATUS(status);
  }
  result.output = readTextFile(outFile);
  result.errors = readTextFile(errFile);
  return result;
}

namespace {

// True when a socket could be bound to 127.0.0.1:port (port 0: any); port receives the one bound.
bool bindsLocally(int* port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(*port));
  socklen_t length = sizeof address;
  const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                     getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
  close(fd);
  if (bound) *port = ntohs(address.sin_port);
  return bound;
}

// The first port of the kernel's range for outgoing connections (32768 when unreadable).
int firstEphemeralPort() {
  std::ifstream in("/proc/sys/net/ipv4/ip_local_port_range");
  int low = 0;
  return in >> low && low > 0 ? low : 32768;
}

} // namespace

int freeLocalPort() {
  // Below the range the kernel gives outgoing connections (and above the relays' passive
  // ranges), so that no connection made on the machine meanwhile takes the port before the
  // server binds it.
  const int high = firstEphemeralPort();
  const int low = std::max(30200, high - 2500);
  if (high - low >= 100) {
    std::random_device random;
    std::uniform_int_distribution<int> pick(low, high - 1);
    for (int attempt = 0; attempt < 50; ++attempt) {
      int port = pick(random);
      if (bindsLocally(&port)) return port;
    }
  }
  int port = 0;
  return bindsLocally(&port) ? port : 0;
}

bool hasIpv6Loopback() {
  const int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in6 local{};
  local.sin6_family = AF_INET6;
  local.sin6_addr = in6addr_loopback;
  const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
  close(fd);
  return bound;
}

bool waitForLocalPort(int port, ChildProcess& process, int timeoutMs, const std::string& host) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return false;
  const std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> target(found, &freeaddrinfo);
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (Clock::now() < deadline) {
    if (!process.running()) return false;
    int fd = socket(target->ai_family, SOCK_STREAM, 0);
    bool accepted = connect(fd, target->ai_addr, target->ai_addrlen) == 0;
    close(fd);
    if (accepted) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

bool isExecutable(const std::string& path) {
  return access(path.c_str(), X_OK) == 0;
}

bool writeTextFile(const std::string& path, const std::string& text, unsigned mode) {
  {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file) return false;
    file << text;
    if (!file.flush()) return false;
  }
  return chmod(path.c_str(), mode) == 0;
}

std::string readTextFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

} // namespace kivo::test
