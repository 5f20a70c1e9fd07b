// Real FTP, SOCKS and FTP-proxy servers on 127.0.0.1 for tests and benchmarks.
#include "support/ServerFixtures.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

namespace kivo::test {
namespace {

const std::string kPython = "/usr/bin/python3";
const std::string kPyftpdlibPackage = "/usr/lib/python3/dist-packages/pyftpdlib";
const std::string kPyFtpdScript = std::string(KIVO_SOURCE_DIR) + "/scripts/pyftpd_server.py";
const std::string kVsftpd = "/usr/sbin/vsftpd";
const std::string kPerl = "/usr/bin/perl";
const std::string kPamUserdb = "/lib/x86_64-linux-gnu/security/pam_userdb.so";
const std::string kMicrosocks = "/usr/bin/microsocks";
const std::string kFtpProxy = "/usr/sbin/ftp-proxy";
const std::string kOpenssl = "/usr/bin/openssl";

const std::string kUser = "kivo";
const std::string kPassword = "pw-Kivo-7";
const std::string kVsftpdGuestAccount = "ftp";
constexpr int kStartAttempts = 5;

// Starts a server on a fresh free port until one attempt comes up; a port taken by someone else
// between the probe and the server's bind only costs a retry. A given port is tried once.
bool startOnFreePort(ChildProcess& process, int& port, std::string& error,
                     const std::function<bool(int port)>& launch,
                     const std::string& host = "127.0.0.1", int givenPort = 0) {
  for (int attempt = 0; attempt < (givenPort > 0 ? 1 : kStartAttempts); ++attempt) {
    port = givenPort > 0 ? givenPort : freeLocalPort();
    if (port != 0 && launch(port) && waitForLocalPort(port, process, 10000, host)) return true;
    error = "server did not accept on port " + std::to_string(port) + "; log:\n" + process.log();
    process.stop();
  }
  return false;
}

std::string missingProgram(const std::string& path) {
  return isExecutable(path) ? "" : path + " is not installed";
}

std::string uniqueName(const std::string& prefix) {
  static std::atomic<int> counter{0};
  return prefix + std::to_string(getpid()) + "-" + std::to_string(++counter);
}

// Writes a self-signed certificate for 127.0.0.1 and its key into one PEM file.
bool makeSelfSignedCertificate(const TemporaryDirectory& scratch, const std::string& pemFile,
                               std::string& error) {
  std::string keyFile = scratch / "key.pem";
  std::string certFile = scratch / "cert.pem";
  return makeLocalCertificate(certFile, keyFile, false, error) &&
         writeTextFile(pemFile, readTextFile(certFile) + readTextFile(keyFile), 0600);
}

} // namespace

bool makeLocalCertificate(const std::string& certFile, const std::string& keyFile, bool rsa,
                          std::string& error) {
  std::vector<std::string> argv = {kOpenssl, "req", "-x509", "-newkey"};
  if (rsa) {
    argv.emplace_back("rsa:2048");
  } else {
    argv.insert(argv.end(), {"ec", "-pkeyopt", "ec_paramgen_curve:prime256v1"});
  }
  argv.insert(argv.end(), {"-nodes", "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
                           "subjectAltName=IP:127.0.0.1", "-keyout", keyFile, "-out", certFile});
  auto made = runProgram(argv);
  if (made.exitCode != 0) {
    error = "openssl could not make a certificate: " + made.errors;
    return false;
  }
  chmod(keyFile.c_str(), 0600);
  return true;
}

std::string PyFtpdServer::missing() {
  if (!isExecutable(kPython)) return kPython + " is not installed";
  if (!std::filesystem::is_directory(kPyftpdlibPackage))
    return "python3-pyftpdlib is not installed";
  return "";
}

bool PyFtpdServer::start(const Options& options) {
  std::filesystem::create_directories(root());
  std::string portFile = scratch_ / "port";
  host_ = options.host;
  password_ = options.password.empty() ? kPassword : options.password;
  std::vector<std::string> argv = {kPython, kPyFtpdScript, "--root",     root(),        "--user",
                                   kUser,   "--host",      options.host, "--port-file", portFile};
  if (options.tls) {
    if (!makeSelfSignedCertificate(scratch_, certificateFile(), error_)) return false;
    argv.insert(argv.end(), {"--tls-cert", certificateFile()});
    if (options.tlsRequired) argv.emplace_back("--tls-required");
  }
  if (options.anonymous) argv.emplace_back("--anonymous");
  if (options.firstPassivePort > 0) {
    argv.insert(argv.end(), {"--passive-ports", std::to_string(options.firstPassivePort) + "-" +
                                                    std::to_string(options.lastPassivePort)});
  }
  if (!options.masquerade.empty()) argv.insert(argv.end(), {"--masquerade", options.masquerade});
  if (options.idleTimeoutSeconds > 0)
    argv.insert(argv.end(), {"--idle-timeout", std::to_string(options.idleTimeoutSeconds)});
  if (!process_.start(argv, scratch_ / "server.log", {"KIVO_FTP_PASSWORD=" + password_})) {
    error_ = "cannot start " + kPython;
    return false;
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline && process_.running()) {
    port_ = std::atoi(readTextFile(portFile).c_str());
    if (port_ > 0 && waitForLocalPort(port_, process_, 10000, host_)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  error_ = "pyftpdlib did not come up; log:\n" + process_.log();
  process_.stop();
  return false;
}

FtpEndpoint PyFtpdServer::endpoint() const {
  return FtpEndpoint{host_, port_, kUser, password_, "/"};
}

std::string VsftpdServer::missing() {
  for (const auto& program : {kVsftpd, kPerl}) {
    if (auto why = missingProgram(program); !why.empty()) return why;
  }
  if (!std::filesystem::exists(kPamUserdb)) return kPamUserdb + " is not installed";
  if (getpwnam(kVsftpdGuestAccount.c_str()) == nullptr)
    return "the account '" + kVsftpdGuestAccount + "' that vsftpd's package makes is missing";
  if (geteuid() != 0) return "vsftpd needs root to run standalone";
  return "";
}

bool VsftpdServer::start(const Options& options) {
  namespace fs = std::filesystem;
  // A root the login account can write to makes vsftpd refuse every login; uploads go below.
  fs::create_directories(root());
  fs::permissions(root(), fs::perms(0755));
  fs::create_directories(root() + "/upload");
  fs::permissions(root() + "/upload", fs::perms(0777));
  fs::create_directories(scratch_ / "empty");
  std::string userDatabase = scratch_ / "users";
  auto made = runProgram({kPerl, "-MDB_File", "-MFcntl", "-e",
                          "tie my %db, 'DB_File', $ARGV[0], O_RDWR|O_CREAT, 0600, $DB_HASH "
                          "or die $!; $db{$ARGV[1]} = $ARGV[2]; untie %db;",
                          userDatabase + ".db", kUser, kPassword});
  if (made.exitCode != 0) {
    error_ = "cannot write the user database: " + made.errors;
    return false;
  }
  pamService_ = uniqueName("kivoftp-test-");
  if (!writeTextFile("/etc/pam.d/" + pamService_,
                     "auth required pam_userdb.so db=" + userDatabase +
                         "\naccount required pam_userdb.so db=" + userDatabase + "\n")) {
    error_ = "cannot write /etc/pam.d/" + pamService_;
    pamService_.clear();
    return false;
  }
  std::string tlsSettings = "ssl_enable=NO\n";
  if (options.tls) {
    if (!makeSelfSignedCertificate(scratch_, certificateFile(), error_)) return false;
    std::string required = options.tlsRequired ? "YES" : "NO";
    tlsSettings = "ssl_enable=YES\nrsa_cert_file=" + certificateFile() +
                  "\nrsa_private_key_file=" + certificateFile() +
                  "\nssl_tlsv1=YES\nssl_sslv2=NO\nssl_sslv3=NO\nrequire_ssl_reuse=YES\n"
                  "force_local_logins_ssl=" +
                  required + "\nforce_local_data_ssl=" + required +
                  "\nimplicit_ssl=" + (options.implicitTls ? "YES" : "NO") + "\n";
    if (options.requireClientCertificate) {
      if (!makeLocalCertificate(clientCertificateFile(), clientKeyFile(), false, error_))
        return false;
      tlsSettings +=
          "require_cert=YES\nvalidate_cert=YES\nca_certs_file=" + clientCertificateFile() + "\n";
    }
  }
  std::string configFile = scratch_ / "vsftpd.conf";
  host_ = options.ipv6 ? "::1" : options.host;
  std::string listening = options.ipv6
                              ? "listen=NO\nlisten_ipv6=YES\nlisten_address6=::1\n"
                              : "listen=YES\nlisten_ipv6=NO\nlisten_address=" + options.host +
                                    "\npasv_address=127.0.0.1\n";
  if (options.idleTimeoutSeconds > 0)
    listening += "idle_session_timeout=" + std::to_string(options.idleTimeoutSeconds) + "\n";
  if (options.firstPassivePort > 0) {
    listening += "pasv_min_port=" + std::to_string(options.firstPassivePort) +
                 "\npasv_max_port=" + std::to_string(options.lastPassivePort) + "\n";
  }
  return startOnFreePort(
      process_, port_, error_,
      [&](int port) {
        writeTextFile(configFile,
                      listening + "listen_port=" + std::to_string(port) +
                          "\n"
                          "background=NO\nanonymous_enable=NO\nlocal_enable=YES\n"
                          "guest_enable=YES\nguest_username=" +
                          kVsftpdGuestAccount +
                          "\n"
                          "virtual_use_local_privs=YES\nwrite_enable=YES\n"
                          "local_root=" +
                          root() +
                          "\nchroot_local_user=YES\n"
                          "pam_service_name=" +
                          pamService_ +
                          "\n"
                          "secure_chroot_dir=" +
                          (scratch_ / "empty") +
                          "\n"
                          "seccomp_sandbox=NO\nisolate=NO\nisolate_network=NO\n"
                          "xferlog_enable=NO\nconnect_from_port_20=NO\npasv_enable=YES\n"
                          "max_clients=200\nmax_per_ip=200\n" +
                          tlsSettings,
                      0600);
        return process_.start({kVsftpd, configFile}, scratch_ / "server.log");
      },
      host_, options.port);
}

void VsftpdServer::stop() {
  process_.stop();
  if (!pamService_.empty()) {
    unlink(("/etc/pam.d/" + pamService_).c_str());
    pamService_.clear();
  }
}

VsftpdServer::~VsftpdServer() {
  stop();
}

FtpEndpoint VsftpdServer::endpoint() const {
  return FtpEndpoint{host_, port_, kUser, kPassword, "/upload"};
}

std::string MicrosocksServer::missing() {
  return missingProgram(kMicrosocks);
}

bool MicrosocksServer::start(const std::string& user, const std::string& password) {
  return startOnFreePort(process_, port_, error_, [&](int port) {
    return process_.start(
        {kMicrosocks, "-i", "127.0.0.1", "-p", std::to_string(port), "-u", user, "-P", password},
        scratch_ / "microsocks.log");
  });
}

std::string FtpProxyServer::missing() {
  return missingProgram(kFtpProxy);
}

bool FtpProxyServer::start(int destinationPort) {
  std::string configFile = scratch_ / "ftp-proxy.conf";
  return startOnFreePort(process_, port_, error_, [&](int port) {
    writeTextFile(configFile, "[-Global-]\nListen 127.0.0.1\nPort " + std::to_string(port) +
                                  "\nServerType standalone\nUser nobody\nGroup nogroup\n"
                                  "AllowMagicUser yes\nDestinationAddress 127.0.0.1\n"
                                  "DestinationPort " +
                                  std::to_string(destinationPort) + "\nPidFile " +
                                  (scratch_ / "ftp-proxy.pid") + "\n");
    return process_.start({kFtpProxy, "-d", "-n", "-f", configFile}, scratch_ / "ftp-proxy.log");
  });
}

} // namespace kivo::test
