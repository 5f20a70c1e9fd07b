// vsftpd for many concurrent anonymous sessions, on free ports of 127.0.0.1.
#include "ManySessionsServer.h"

#include "ServeUntilSignal.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <vector>

namespace kivo::bench {
namespace {

const std::string kVsftpd = "/usr/sbin/vsftpd";
const std::string kAnonymousAccount = "ftp";
const std::string kFileName = "data.bin";
constexpr int kStartAttempts = 5;
constexpr int kSpareClients = 16;
// Passive ports come from below the kernel's ephemeral range, so that the clients' own
// connections never hold one of them.
constexpr int kPassiveFloor = 20000;
constexpr int kPassiveCeiling = 32768;

bool portIsFree(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return bound;
}

// The first run of count ports that are all free now; 0 when there is none.
int freePortRun(int count) {
  for (int low = kPassiveFloor; low + count <= kPassiveCeiling; low += count) {
    bool free = true;
    for (int port = low; free && port < low + count; ++port)
      free = portIsFree(port);
    if (free) return low;
  }
  return 0;
}

bool writeFile(const std::string& path, int64_t bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  std::mt19937_64 random(20240607);
  std::vector<uint64_t> block(8192);
  for (int64_t left = bytes; file && left > 0;) {
    std::generate(block.begin(), block.end(), std::ref(random));
    const auto size = static_cast<std::streamsize>(
        std::min<int64_t>(left, static_cast<int64_t>(block.size() * sizeof block[0])));
    file.write(reinterpret_cast<const char*>(block.data()), size);
    left -= size;
  }
  return static_cast<bool>(file.flush());
}

std::string configuration(int port, const std::string& root, const std::string& empty,
                          int passiveLow, int passiveHigh, int clients) {
  std::ostringstream text;
  text << "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\nlisten_port=" << port
       << "\nbackground=NO\nanonymous_enable=YES\nlocal_enable=NO\nwrite_enable=NO\n"
       << "no_anon_password=NO\nanon_root=" << root << "\nsecure_chroot_dir=" << empty
       << "\nseccomp_sandbox=NO\nisolate=NO\nisolate_network=NO\nxferlog_enable=NO\n"
       << "connect_from_port_20=NO\npasv_enable=YES\npasv_address=127.0.0.1\n"
       << "pasv_min_port=" << passiveLow << "\npasv_max_port=" << passiveHigh
       << "\nmax_clients=" << clients << "\nmax_per_ip=" << clients << "\n";
  return text.str();
}

} // namespace

std::string formatTarget(const SwarmTarget& target) {
  return target.host + " " + std::to_string(target.port) + " " + target.user + " " +
         target.password + " " + target.path + " " + std::to_string(target.bytes);
}

bool parseTarget(const std::string& line, SwarmTarget* target) {
  std::istringstream words(line);
  words >> target->host >> target->port >> target->user >> target->password >> target->path >>
      target->bytes;
  return static_cast<bool>(words) && target->port > 0 && target->bytes > 0;
}

std::string ManySessionsServer::missing() {
  if (!kivo::test::isExecutable(kVsftpd)) return kVsftpd + " is not installed";
  if (getpwnam(kAnonymousAccount.c_str()) == nullptr)
    return "the account '" + kAnonymousAccount + "' that vsftpd's package makes is missing";
  if (geteuid() != 0) return "vsftpd needs root to run standalone";
  return "";
}

bool ManySessionsServer::start(int sessions, int64_t fileBytes) {
  namespace fs = std::filesystem;
  if (error_ = missing(); !error_.empty()) return false;
  // vsftpd refuses an anonymous root that the anonymous account could write to.
  const std::string root = scratch_ / "root";
  const std::string empty = scratch_ / "empty";
  fs::create_directories(root);
  fs::permissions(root, fs::perms(0755));
  fs::create_directories(empty);
  if (!writeFile(root + "/" + kFileName, fileBytes)) {
    error_ = "cannot write the file to serve in " + root;
    return false;
  }
  int givenPort = 0;
  portsFromEnvironment(&givenPort, &passiveLow_, &passiveHigh_);
  if (passiveLow_ == 0) {
    const int passivePorts = std::max(4 * sessions, 64);
    passiveLow_ = freePortRun(passivePorts);
    if (passiveLow_ == 0) {
      error_ = "no run of " + std::to_string(passivePorts) + " free ports for passive mode";
      return false;
    }
    passiveHigh_ = passiveLow_ + passivePorts - 1;
  }
  target_ = SwarmTarget{"127.0.0.1", 0, "anonymous", "bench@kivoftp", "/" + kFileName, fileBytes};

  const std::string configFile = scratch_ / "vsftpd.conf";
  for (int attempt = 0; attempt < (givenPort > 0 ? 1 : kStartAttempts); ++attempt) {
    target_.port = givenPort > 0 ? givenPort : kivo::test::freeLocalPort();
    if (target_.port != 0 &&
        kivo::test::writeTextFile(configFile,
                                  configuration(target_.port, root, empty, passiveLow_,
                                                passiveHigh_, sessions + kSpareClients),
                                  0600) &&
        process_.start({kVsftpd, configFile}, scratch_ / "server.log") &&
        kivo::test::waitForLocalPort(target_.port, process_))
      return true;
    error_ = "vsftpd did not accept on port " + std::to_string(target_.port) + "; log:\n" +
             process_.log();
    process_.stop();
  }
  return false;
}

} // namespace kivo::bench
