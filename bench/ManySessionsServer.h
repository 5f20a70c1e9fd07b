// A local vsftpd sized for many sessions at once from 127.0.0.1, serving one file to
// anonymous logins: client limits above the number of sessions and a passive-port pool of
// four ports per session.
#pragma once

#include "support/ChildProcess.h"

#include <cstdint>
#include <string>

namespace kivo::bench {

/// Where the file is and how to log in to fetch it.
struct SwarmTarget {
  std::string host = "127.0.0.1";
  int port = 0;
  std::string user;
  std::string password;
  std::string path;  ///< remote path of the file
  int64_t bytes = 0; ///< its size
};

/// The target as one line of words, and back (false when the line does not hold one).
std::string formatTarget(const SwarmTarget& target);
bool parseTarget(const std::string& line, SwarmTarget* target);

class ManySessionsServer {
public:
  /// Empty when vsftpd can run here, else why not.
  static std::string missing();
  /// Starts vsftpd for up to sessions concurrent sessions serving a file of fileBytes bytes;
  /// false with the reason in error() when it did not come up.
  bool start(int sessions, int64_t fileBytes);
  const std::string& error() const { return error_; }

  const SwarmTarget& target() const { return target_; }
  /// The passive ports the server hands out.
  int passiveLow() const { return passiveLow_; }
  int passiveHigh() const { return passiveHigh_; }

private:
  kivo::test::TemporaryDirectory scratch_;
  kivo::test::ChildProcess process_;
  SwarmTarget target_;
  int passiveLow_ = 0;
  int passiveHigh_ = 0;
  std::string error_;
};

} // namespace kivo::bench
