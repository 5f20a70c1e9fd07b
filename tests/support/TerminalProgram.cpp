// Running a program on a pseudo-terminal.
#include "support/TerminalProgram.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>

#include <cerrno>
#include <chrono>

namespace kivo::test {

TerminalResult runOnTerminal(const std::vector<std::string>& argv,
                             const std::vector<Keystrokes>& keys, int timeoutMs) {
  TerminalResult result;
  int master = -1;
  int slave = -1;
  winsize size{};
  size.ws_col = 100;
  size.ws_row = 30;
  if (argv.empty() || ::openpty(&master, &slave, nullptr, nullptr, &size) != 0) return result;
  termios modes{};
  ::tcgetattr(slave, &modes);
  modes.c_oflag &= ~static_cast<tcflag_t>(ONLCR);
  ::tcsetattr(slave, TCSANOW, &modes);

  std::vector<char*> arguments;
  for (const std::string& argument : argv)
    arguments.push_back(const_cast<char*>(argument.c_str()));
  arguments.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(master);
    ::login_tty(slave);
    ::execv(arguments[0], arguments.data());
    ::_exit(127);
  }
  ::close(slave);
  if (pid < 0) {
    ::close(master);
    return result;
  }
  // A step's keys are typed once its text has shown and the terminal has then been quiet for
  // a moment: a line editor may draw its prompt, then set the terminal up and draw it again.
  constexpr auto kQuiet = std::chrono::milliseconds(300);
  using Clock = std::chrono::steady_clock;
  size_t nextKeys = 0;
  size_t seen = 0;
  Clock::time_point lastOutput = Clock::now();
  auto type = [&] {
    while (nextKeys < keys.size() &&
           (keys[nextKeys].atOnce || Clock::now() - lastOutput >= kQuiet)) {
      const size_t at = result.screen.find(keys[nextKeys].after, seen);
      if (at == std::string::npos) return;
      seen = at + keys[nextKeys].after.size();
      const std::string& typed = keys[nextKeys++].typed;
      ssize_t ignored = ::write(master, typed.data(), typed.size());
      (void)ignored;
    }
  };
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  char buffer[4096];
  for (;;) {
    if (Clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      break;
    }
    pollfd ready{master, POLLIN, 0};
    if (::poll(&ready, 1, 50) <= 0) {
      type();
      continue;
    }
    const ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break; // EIO once the program and its children have closed the terminal
    result.screen.append(buffer, static_cast<size_t>(n));
    lastOutput = Clock::now();
    if (nextKeys < keys.size() && keys[nextKeys].atOnce) type();
  }
  ::close(master);
  int status = 0;
  if (::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  return result;
}

} // namespace kivo::test
