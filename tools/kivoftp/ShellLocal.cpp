// The shell's commands that work on this side: lcd, lpwd and !command.
#include "ShellLocal.h"

#include "TerminalText.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>

namespace kivoftp {
namespace {

// Lets a user of the shell move around and run commands on the local machine without touching the
// remote side. The two directory commands work on the process's own working directory, so a change
// made by one is what the other, and a command started later, will see. Each function returns 0 on
// success and otherwise reports through session.refuse with Stage::Local, whose status it passes
// on. The helpers here supply the home directory, which is "/" when HOME is unset or empty, and
// the current path.
std::string homeDirectory() {
  const char* home = std::getenv("HOME");
  return home != nullptr && *home != '\0' ? home : "/";
}

// Doubles the buffer while getcwd reports ERANGE (4096, then 8192, and so on), so a long path is
// not cut. Another error gives "", which callers take as failure.
std::string currentDirectory() {
  std::string path(4096, '\0');
  while (::getcwd(path.data(), path.size()) == nullptr) {
    if (errno != ERANGE) return "";
    path.resize(path.size() * 2);
  }
  // getcwd ends the path with a NUL inside the larger buffer; without this cut the string would
  // keep the unused bytes.
  path.resize(std::strlen(path.c_str()));
  return path;
}

} // namespace

kivo::Status changeLocalDirectory(FtpSession& session, const std::vector<std::string>& words,
                                  bool quiet, std::ostream& out) {
  std::string target = words.empty() ? "~" : words.front();
  // With HOME=/home/u, "~/src" becomes "/home/u/src" and "~" becomes "/home/u". A word such as
  // "~bob" is left as it is.
  if (target == "~" || target.rfind("~/", 0) == 0) target = homeDirectory() + target.substr(1);
  if (::chdir(target.c_str()) != 0)
    return session.refuse(Stage::Local, "", kLocalProblem,
                          "cannot change to " + target + ": " + std::strerror(errno));
  if (!quiet) out << "local directory " << forDescriptor(STDOUT_FILENO, currentDirectory()) << "\n";
  return 0;
}

kivo::Status printLocalDirectory(FtpSession& session, std::ostream& out) {
  const std::string directory = currentDirectory();
  if (directory.empty())
    return session.refuse(Stage::Local, "", kLocalProblem,
                          std::string("cannot tell the local directory: ") + std::strerror(errno));
  out << forDescriptor(STDOUT_FILENO, directory) << "\n";
  return 0;
}

kivo::Status runLocalCommand(FtpSession& session, const std::string& command) {
  // The command writes straight to the same descriptors, so text still buffered here would
  // otherwise appear after its output.
  std::cout << std::flush;
  std::cerr << std::flush;
  std::string line = command;
  if (line.find_first_not_of(" \t") == std::string::npos) {
    const char* shell = std::getenv("SHELL");
    line = shell != nullptr && *shell != '\0' ? shell : "/bin/sh";
  }
  // system() ignores SIGINT in this process while the command runs, which gets it itself.
  const int status = std::system(line.c_str());
  // -1 is a failure of system() itself, not a status of the command, so it must be sorted out
  // before the W... macros read the value.
  if (status == -1)
    return session.refuse(Stage::Local, "", kLocalProblem,
                          std::string("cannot run /bin/sh: ") + std::strerror(errno));
  // A command that exits with 3 gives 3; one ended by SIGTERM (15) gives 128 + 15 = 143.
  const int exitStatus = WIFEXITED(status)     ? WEXITSTATUS(status)
                         : WIFSIGNALED(status) ? 128 + WTERMSIG(status)
                                               : 1;
  if (exitStatus == 0) return 0;
  return session.refuse(Stage::Local, "!" + command, kLocalProblem,
                        "exit status " + std::to_string(exitStatus),
                        static_cast<ExitCode>(exitStatus));
}

} // namespace kivoftp
