// Child processes and scratch directories for tests that run real programs.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace kivo::test {

/// A directory under $TMPDIR (or /tmp) made for one test; removed with its contents on destruction.
class TemporaryDirectory {
public:
  TemporaryDirectory();
  ~TemporaryDirectory();
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

  /// Absolute path of the directory ("" when it could not be made).
  const std::string& path() const { return path_; }
  /// path() + "/" + name.
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
  std::string path_;
};

/// For its lifetime, TMPDIR names a directory; the previous value (or its absence) comes back.
class TmpdirScope {
public:
  explicit TmpdirScope(const std::string& directory) {
    if (const char* old = std::getenv("TMPDIR")) previous_ = old;
    ::setenv("TMPDIR", directory.c_str(), 1);
  }
  ~TmpdirScope() {
    if (previous_)
      ::setenv("TMPDIR", previous_->c_str(), 1);
    else
      ::unsetenv("TMPDIR");
  }
  TmpdirScope(const TmpdirScope&) = delete;
  TmpdirScope& operator=(const TmpdirScope&) = delete;

private:
  std::optional<std::string> previous_;
};

/// A program started in its own process group with stdout and stderr going to a log file.
/// The destructor terminates the whole group (SIGTERM, then SIGKILL after a grace period) and
/// reaps the process, so a test never leaves a server behind.
class ChildProcess {
public:
  ChildProcess() = default;
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  /// Starts argv[0] (an absolute path) with argv, the current environment plus extraEnvironment
  /// ("NAME=value" entries), output appended to logFile. False when the spawn failed.
  bool start(const std::vector<std::string>& argv, const std::string& logFile,
             const std::vector<std::string>& extraEnvironment = {});
  /// True while the process has not exited.
  bool running();
  /// Terminates the process group and reaps the process; safe to call twice.
  void stop();
  /// The log file's contents (the last maxBytes of it).
  std::string log(size_t maxBytes = 4000) const;

private:
  int pid_ = -1;
  std::string logFile_;
};

/// Output and exit status of a finished program.
struct ProgramResult {
  int exitCode = -1;  ///< exit status, or -1 when it did not exit normally in time
  std::string output; ///< what it wrote to stdout
  std::string errors; ///< what it wrote to stderr
};

/// Runs a program to completion (killed after timeoutMs) and collects its output.
ProgramResult runProgram(const std::vector<std::string>& argv, int timeoutMs = 20000,
                         const std::vector<std::string>& extraEnvironment = {});

/// A TCP port on 127.0.0.1 that was free a moment ago.
int freeLocalPort();
/// True when this machine can listen on the IPv6 loopback address ::1.
bool hasIpv6Loopback();
/// Waits until host:port (numeric IPv4 or IPv6) accepts a connection; false on time-out or
/// when process exits.
bool waitForLocalPort(int port, ChildProcess& process, int timeoutMs = 10000,
                      const std::string& host = "127.0.0.1");
/// True when path names an executable file.
bool isExecutable(const std::string& path);
/// Writes text to a file (replacing it); false on failure.
bool writeTextFile(const std::string& path, const std::string& text, unsigned mode = 0644);
/// Reads a whole file; "" when it cannot be read.
std::string readTextFile(const std::string& path);

} // namespace kivo::test
