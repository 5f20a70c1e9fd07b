// Asking the person at the terminal for a password without echoing it.
#include "PasswordPrompt.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace kivoftp {

std::optional<std::string> promptPassword(const std::string& prompt) {
  int tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (tty < 0) return std::nullopt;
  termios saved{};
  bool restore = tcgetattr(tty, &saved) == 0;
  if (restore) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(tty, TCSAFLUSH, &quiet);
  }
  ssize_t ignored = write(tty, prompt.data(), prompt.size());
  std::string password;
  char c = 0;
  while (read(tty, &c, 1) == 1 && c != '\n')
    password.push_back(c);
  if (restore) tcsetattr(tty, TCSAFLUSH, &saved);
  ignored = write(tty, "\n", 1);
  (void)ignored;
  close(tty);
  return password;
}

} // namespace kivoftp
