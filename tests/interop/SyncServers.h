// Helpers of the sync tests: one of three real servers (pyftpdlib, vsftpd, proftpd) by kind,
// trees with their modification times, and the trace's commands counted.
#pragma once

#include "interop/MultiFileServers.h"
#include "support/PeerServers.h"
#include "support/ServerFixtures.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

namespace kivo::test {

enum class SyncServer { Pyftpd, Vsftpd, Proftpd };

inline std::string syncServerName(SyncServer kind) {
  switch (kind) {
  case SyncServer::Pyftpd:
    return "Pyftpd";
  case SyncServer::Vsftpd:
    return "Vsftpd";
  case SyncServer::Proftpd:
    return "Proftpd";
  }
  return "";
}

/// One of the three servers, stopped with the object.
class AnySyncServer {
public:
  explicit AnySyncServer(SyncServer kind) : kind_(kind) {}
  std::string missing() const {
    switch (kind_) {
    case SyncServer::Pyftpd:
      return PyFtpdServer::missing();
    case SyncServer::Vsftpd:
      return VsftpdServer::missing();
    case SyncServer::Proftpd:
      return ProftpdServer::missing();
    }
    return "";
  }
  bool start() {
    switch (kind_) {
    case SyncServer::Pyftpd:
      return pyftpd_.start();
    case SyncServer::Vsftpd:
      return vsftpd_.start();
    case SyncServer::Proftpd: {
      ProftpdServer::Options options;
      options.tls = false;
      return proftpd_.start(options);
    }
    }
    return false;
  }
  std::string error() const {
    switch (kind_) {
    case SyncServer::Pyftpd:
      return pyftpd_.error();
    case SyncServer::Vsftpd:
      return vsftpd_.error();
    case SyncServer::Proftpd:
      return proftpd_.error();
    }
    return "";
  }
  FtpEndpoint endpoint() const {
    switch (kind_) {
    case SyncServer::Pyftpd:
      return pyftpd_.endpoint();
    case SyncServer::Vsftpd:
      return vsftpd_.endpoint();
    case SyncServer::Proftpd:
      return proftpd_.endpoint();
    }
    return {};
  }
  /// The server's local path of a name below the writable directory.
  std::string local(const std::string& name) const {
    const std::string writable = endpoint().writableDirectory;
    const std::string root = kind_ == SyncServer::Pyftpd   ? pyftpd_.root()
                             : kind_ == SyncServer::Vsftpd ? vsftpd_.root()
                                                           : proftpd_.root();
    return root + (writable == "/" ? "" : writable) + "/" + name;
  }
  /// The server offers MLSD (its listings carry exact times).
  bool machineListings() const { return kind_ != SyncServer::Vsftpd; }

private:
  SyncServer kind_;
  PyFtpdServer pyftpd_;
  VsftpdServer vsftpd_;
  ProftpdServer proftpd_;
};

/// Relative path -> modification time (seconds) of every file below root.
inline std::map<std::string, int64_t> readTimes(const std::string& root) {
  std::map<std::string, int64_t> times;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    struct stat info {};
    ::stat(entry.path().c_str(), &info);
    times[std::filesystem::relative(entry.path(), root).string()] = info.st_mtim.tv_sec;
  }
  return times;
}

/// Sets every file's modification time below root to when (seconds).
inline void setTimes(const std::string& root, int64_t when) {
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    const timespec times[2] = {{when, 0}, {when, 0}};
    ::utimensat(AT_FDCWD, entry.path().c_str(), times, 0);
  }
}

/// How many commands of the trace begin with verb (the client's lines, "> VERB ...").
inline int commandsSent(const std::string& trace, const std::string& verb) {
  int count = 0;
  std::istringstream in(trace);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("> " + verb, 0) == 0 &&
        (line.size() == verb.size() + 2 || line[verb.size() + 2] == ' '))
      ++count;
  return count;
}

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace kivo::test
