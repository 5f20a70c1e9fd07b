// Helpers of the multi-file interop tests: one of the two real servers chosen by kind, and
// directory trees read into a map so that two trees compare name for name and byte for byte.
#pragma once

#include "support/ServerFixtures.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

namespace kivo::test {

/// pyftpdlib or vsftpd on a free port (of 127.0.0.1, or of ::1 with ipv6), stopped with the
/// object.
class RealServer {
public:
  explicit RealServer(ServerKind kind, bool ipv6 = false) : kind_(kind), ipv6_(ipv6) {}

  /// Empty when the server can run here, else why not.
  std::string missing() const {
    return kind_ == ServerKind::Pyftpd ? PyFtpdServer::missing() : VsftpdServer::missing();
  }
  bool start() {
    if (kind_ == ServerKind::Vsftpd) {
      VsftpdServer::Options options;
      options.ipv6 = ipv6_;
      return vsftpd_.start(options);
    }
    PyFtpdServer::Options options;
    if (ipv6_) options.host = "::1";
    return pyftpd_.start(options);
  }
  const std::string& error() const {
    return kind_ == ServerKind::Pyftpd ? pyftpd_.error() : vsftpd_.error();
  }
  FtpEndpoint endpoint() const {
    return kind_ == ServerKind::Pyftpd ? pyftpd_.endpoint() : vsftpd_.endpoint();
  }
  /// The server's local path of a name below the writable directory.
  std::string local(const std::string& name) const {
    const std::string writable = endpoint().writableDirectory;
    return (kind_ == ServerKind::Pyftpd ? pyftpd_.root() : vsftpd_.root()) +
           (writable == "/" ? "" : writable) + "/" + name;
  }

private:
  ServerKind kind_;
  bool ipv6_;
  PyFtpdServer pyftpd_;
  VsftpdServer vsftpd_;
};

/// Relative path -> content ("/" marks a directory) of everything below root.
using Tree = std::map<std::string, std::string>;

inline Tree readTree(const std::string& root) {
  Tree tree;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    const std::string name = std::filesystem::relative(entry.path(), root).string();
    std::ifstream in(entry.path(), std::ios::binary);
    tree[name] = entry.is_directory() ? "/" : std::string(std::istreambuf_iterator<char>(in), {});
  }
  return tree;
}

/// Writes the tree below root.
inline void writeTree(const std::string& root, const Tree& tree) {
  for (const auto& [name, content] : tree) {
    const std::filesystem::path path = std::filesystem::path(root) / name;
    if (content == "/") {
      std::filesystem::create_directories(path);
      continue;
    }
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
  }
}

} // namespace kivo::test
