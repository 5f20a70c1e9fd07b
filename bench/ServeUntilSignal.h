// The "--serve FILE" mode of the bench programs: a server is running; its endpoint line is
// published to FILE for the comparison scripts and the program waits until it is told to stop.
#pragma once

#include "support/ChildProcess.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

namespace kivo::bench {

/// The ports a bench server is told to use: KIVO_BENCH_PORT (the control port) and
/// KIVO_BENCH_PASSIVE_PORTS ("LOW-HIGH"); each left as it is when unset or malformed.
inline void portsFromEnvironment(int* port, int* passiveLow, int* passiveHigh) {
  if (const char* text = std::getenv("KIVO_BENCH_PORT")) {
    const int value = std::atoi(text);
    if (value > 0 && value < 65536) *port = value;
  }
  if (const char* text = std::getenv("KIVO_BENCH_PASSIVE_PORTS")) {
    int low = 0;
    int high = 0;
    if (std::sscanf(text, "%d-%d", &low, &high) == 2 && low > 0 && low <= high && high < 65536) {
      *passiveLow = low;
      *passiveHigh = high;
    }
  }
}

/// Writes line to file (whole or not at all: a temporary file renamed into place), then waits
/// for SIGTERM or SIGINT so that the caller's destructors stop the server. Returns the exit
/// status of the program.
inline int publishAndWait(const std::string& program, const std::string& file,
                          const std::string& line) {
  // Blocked before the file appears: a script that reads it may signal at once.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  sigprocmask(SIG_BLOCK, &signals, nullptr);
  const std::string temporary = file + ".tmp";
  if (!kivo::test::writeTextFile(temporary, line + "\n", 0600) ||
      std::rename(temporary.c_str(), file.c_str()) != 0) {
    std::cerr << program << ": cannot write " << file << "\n";
    return 1;
  }
  int received = 0;
  sigwait(&signals, &received);
  return 0;
}

} // namespace kivo::bench
