// pure-ftpd and proftpd run from their unpacked packages.
#include "support/PeerServers.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace kivo::test {
namespace {

namespace fs = std::filesystem;

const std::string kUser = "alice";
const std::string kPassword = "pw-Kivo-7";
// The virtual users of both servers run as nobody:nogroup.
constexpr unsigned kNobody = 65534;
constexpr int kPassivePorts = 40;

std::string notUnpacked(const std::string& program) {
  const std::string path = peerRoot() + program;
  if (isExecutable(path)) return "";
  return path + " is missing: scripts/setup.sh unpacks pure-ftpd and proftpd into " + peerRoot() +
         " (set KIVO_PEERS for another place)";
}

std::string needsRoot() {
  return geteuid() == 0 ? "" : "the peer servers need root to run standalone";
}

// A passive port range of this process's own, so that servers of tests running side by side
// do not share one.
int passiveBase() {
  return 40000 + static_cast<int>(getpid() % 500) * kPassivePorts;
}

// A home for the user, owned by nobody, below a scratch directory the server may traverse.
bool makeHome(const TemporaryDirectory& scratch, const std::string& home, std::string& error) {
  fs::permissions(scratch.path(), fs::perms(0755));
  fs::create_directories(home);
  if (chown(home.c_str(), kNobody, kNobody) != 0) {
    error = "cannot give " + home + " to nobody";
    return false;
  }
  return true;
}

// Waits for a pid file with content and for the port; false when the server went away.
bool waitForServer(ChildProcess& process, const std::string& pidFile, int port) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline && process.running()) {
    if (!readTextFile(pidFile).empty()) return waitForLocalPort(port, process);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

} // namespace

std::string peerRoot() {
  const char* configured = std::getenv("KIVO_PEERS");
  return configured != nullptr && *configured != '\0' ? configured : "/opt/kivoftp-peers";
}

std::string PureFtpdServer::missing() {
  if (std::string why = notUnpacked("/usr/sbin/pure-ftpd"); !why.empty()) return why;
  return needsRoot();
}

bool PureFtpdServer::start(const Options& options) {
  if (!makeHome(scratch_, root(), error_)) return false;
  const std::string bin = peerRoot() + "/usr";
  const std::string passwords = scratch_ / "pureftpd.passwd";
  const std::string database = scratch_ / "pureftpd.pdb";
  auto added = runProgram({"/bin/sh", "-c",
                           "printf '%s\\n%s\\n' \"$PW\" \"$PW\" | \"$1\" useradd " + kUser +
                               " -u 65534 -g 65534 -d \"$2\" -f \"$3\" -F \"$4\" -m",
                           "sh", bin + "/bin/pure-pw", root(), passwords, database},
                          20000, {"PW=" + kPassword});
  if (added.exitCode != 0) {
    error_ = "pure-pw could not add the user: " + added.errors;
    return false;
  }
  if (options.tls != 0 &&
      !makeLocalCertificate(certificateFile(), scratch_ / "key.pem", true, error_))
    return false;
  const int low = passiveBase();
  const std::string pidFile = scratch_ / "pure-ftpd.pid";
  for (int attempt = 0; attempt < 5; ++attempt) {
    port_ = freeLocalPort();
    std::vector<std::string> argv = {bin + "/sbin/pure-ftpd",
                                     "-S",
                                     "127.0.0.1," + std::to_string(port_),
                                     "-p",
                                     std::to_string(low) + ":" +
                                         std::to_string(low + kPassivePorts - 1),
                                     "-l",
                                     "puredb:" + database,
                                     "-E",
                                     "-H",
                                     "-Y",
                                     std::to_string(options.tls),
                                     "-g",
                                     pidFile};
    if (options.tls != 0) {
      argv.emplace_back("-2");
      argv.emplace_back(certificateFile() + "," + (scratch_ / "key.pem"));
    }
    unlink(pidFile.c_str());
    if (process_.start(argv, scratch_ / "server.log") && waitForServer(process_, pidFile, port_))
      return true;
    process_.stop();
  }
  error_ = "pure-ftpd did not come up (it logs only to syslog; exit codes tell why)";
  return false;
}

FtpEndpoint PeerServer::endpoint() const {
  return FtpEndpoint{"127.0.0.1", port_, kUser, kPassword, "/"};
}

std::string ProftpdServer::missing() {
  if (std::string why = notUnpacked("/usr/sbin/proftpd"); !why.empty()) return why;
  if (!fs::exists(peerRoot() + "/usr/lib/proftpd/mod_tls.so"))
    return "mod_tls is missing in " + peerRoot() + ": scripts/setup.sh unpacks proftpd-mod-crypto";
  return needsRoot();
}

bool ProftpdServer::start(const Options& options) {
  if (!makeHome(scratch_, root(), error_)) return false;
  const std::string bin = peerRoot() + "/usr/sbin";
  const std::string state = scratch_.path();
  auto added =
      runProgram({"/bin/sh", "-c",
                  "printf '%s\\n' \"$PW\" | \"$1\" --passwd --file=\"$2\" --name=" + kUser +
                      " --uid=65534 --gid=65534 --home=\"$3\" --shell=/bin/false "
                      "--sha512 --stdin",
                  "sh", bin + "/ftpasswd", scratch_ / "ftpd.passwd", root()},
                 20000, {"PW=" + kPassword});
  auto grouped = runProgram({bin + "/ftpasswd", "--group", "--name=ftpusers", "--gid=65534",
                             "--member=" + kUser, "--file=" + (scratch_ / "ftpd.group")});
  if (added.exitCode != 0 || grouped.exitCode != 0) {
    error_ = "ftpasswd could not add the user: " + added.errors + grouped.errors;
    return false;
  }
  if (options.tls && !makeLocalCertificate(certificateFile(), scratch_ / "key.pem", true, error_))
    return false;
  std::string tlsOptions;
  if (options.implicitTls) tlsOptions += "  TLSOptions UseImplicitSSL\n";
  if (!options.sessionReuseRequired) tlsOptions += "  TLSOptions NoSessionReuseRequired\n";
  const std::string tls =
      "ModulePath " + peerRoot() + "/usr/lib/proftpd\nLoadModule mod_tls.c\nTLSEngine on\nTLSLog " +
      (scratch_ / "tls.log") + "\nTLSProtocol TLSv1.2 TLSv1.3\nTLSRSACertificateFile " +
      certificateFile() + "\nTLSRSACertificateKeyFile " + (scratch_ / "key.pem") +
      "\nTLSVerifyClient off\nTLSRenegotiate none\nTLSRequired " +
      (options.tlsRequired ? "on" : "off") + "\n" + tlsOptions;
  const std::string digest =
      "ModulePath " + peerRoot() +
      "/usr/lib/proftpd\nLoadModule mod_digest.c\nDigestEngine on\nDigestCache off\n";
  const int low = passiveBase();
  const std::string config = scratch_ / "proftpd.conf";
  const std::string pidFile = scratch_ / "proftpd.pid";
  for (int attempt = 0; attempt < 5; ++attempt) {
    port_ = freeLocalPort();
    writeTextFile(config,
                  "ServerType standalone\nServerName \"peer-proftpd\"\nUseIPv6 off\n"
                  "DefaultAddress 127.0.0.1\nSocketBindTight on\nPort " +
                      std::to_string(port_) + "\nPassivePorts " + std::to_string(low) + " " +
                      std::to_string(low + kPassivePorts - 1) +
                      "\nUser nobody\nGroup nogroup\nUmask 022\nAllowOverwrite on\n"
                      "UseReverseDNS off\nWtmpLog off\nRequireValidShell off\nDelayEngine off\n"
                      "PidFile " +
                      pidFile + "\nScoreboardFile " + (scratch_ / "proftpd.scoreboard") +
                      "\nSystemLog " + (scratch_ / "proftpd.log") +
                      "\nTransferLog none\nAuthOrder mod_auth_file.c\nAuthUserFile " +
                      (scratch_ / "ftpd.passwd") + "\nAuthGroupFile " + (scratch_ / "ftpd.group") +
                      "\nDefaultRoot ~\n" + (options.tls ? tls : std::string()) +
                      (options.digest ? digest : std::string()) +
                      (options.idleTimeoutSeconds > 0
                           ? "TimeoutIdle " + std::to_string(options.idleTimeoutSeconds) + "\n"
                           : std::string()));
    // The server runs as nobody and cannot remove its old pid file.
    unlink(pidFile.c_str());
    if (process_.start({bin + "/proftpd", "-n", "-c", config}, scratch_ / "server.log") &&
        waitForServer(process_, pidFile, port_))
      return true;
    error_ =
        "proftpd did not come up; log:\n" + process_.log() + readTextFile(scratch_ / "proftpd.log");
    process_.stop();
  }
  return false;
}

} // namespace kivo::test
