// Command round trips per second: blocking NoOperation in a loop against a local server, and
// the floor beneath it: the same NOOP loop over a plain blocking socket, logged in by hand.
// Both report the CPU time (user + sys) of the whole process per round trip as cpu_time.
//
//   pipeline_bench [benchmark flags]    starts its own vsftpd (pyftpdlib when vsftpd cannot run)
//   pipeline_bench --serve FILE         only starts that server, writes "host port user password"
//                                       to FILE and runs until terminated (for pipeline_ratio.sh)
// KIVO_BENCH_ENDPOINT="host port user password" makes the benchmark use a running server.
#include "ServeUntilSignal.h"
#include "support/ServerFixtures.h"

#include <kivoftp/kivoftp.h>

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <sstream>

namespace {

using kivo::test::FtpEndpoint;

// A server for the benchmark's whole run: vsftpd where it can run here, else pyftpdlib.
class BenchServer {
public:
  bool start(std::string* error) {
    if (kivo::test::VsftpdServer::missing().empty()) {
      vsftpd_ = std::make_unique<kivo::test::VsftpdServer>();
      kivo::test::VsftpdServer::Options options;
      kivo::bench::portsFromEnvironment(&options.port, &options.firstPassivePort,
                                        &options.lastPassivePort);
      if (vsftpd_->start(options)) return true;
      *error = vsftpd_->error();
      vsftpd_.reset();
    }
    if (!kivo::test::PyFtpdServer::missing().empty()) {
      *error += "\n" + kivo::test::PyFtpdServer::missing();
      return false;
    }
    pyftpd_ = std::make_unique<kivo::test::PyFtpdServer>();
    if (pyftpd_->start()) return true;
    *error += "\n" + pyftpd_->error();
    return false;
  }
  FtpEndpoint endpoint() const { return vsftpd_ ? vsftpd_->endpoint() : pyftpd_->endpoint(); }
  const char* kind() const { return vsftpd_ ? "vsftpd" : "pyftpdlib"; }

private:
  std::unique_ptr<kivo::test::VsftpdServer> vsftpd_;
  std::unique_ptr<kivo::test::PyFtpdServer> pyftpd_;
};

BenchServer* ownServer = nullptr;

// The server the benchmarks talk to: the one named by KIVO_BENCH_ENDPOINT, else our own.
bool benchEndpoint(FtpEndpoint* endpoint, std::string* error) {
  if (const char* given = std::getenv("KIVO_BENCH_ENDPOINT"); given != nullptr && *given) {
    std::istringstream words(given);
    words >> endpoint->host >> endpoint->port >> endpoint->user >> endpoint->password;
    if (words) return true;
    *error = "KIVO_BENCH_ENDPOINT must be \"host port user password\"";
    return false;
  }
  if (ownServer == nullptr) {
    ownServer = new BenchServer;
    if (!ownServer->start(error)) return false;
  }
  *endpoint = ownServer->endpoint();
  return true;
}

void BM_BlockingNoop(benchmark::State& state) {
  FtpEndpoint endpoint;
  std::string error;
  if (!benchEndpoint(&endpoint, &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  kivo::Ftp ftp;
  if (kivo::failed(ftp.Login(endpoint.host, endpoint.user, endpoint.password, "", endpoint.port))) {
    state.SkipWithError("login failed");
    return;
  }
  for (auto _ : state) {
    if (kivo::failed(ftp.NoOperation())) {
      state.SkipWithError("NOOP failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  ftp.Logout();
}
BENCHMARK(BM_BlockingNoop)->MinTime(2.0)->UseRealTime()->MeasureProcessCPUTime();

// A control connection over a blocking socket with TCP_NODELAY: no library in the way.
class RawControl {
public:
  ~RawControl() {
    if (socket_ >= 0) ::close(socket_);
  }

  bool connect(const FtpEndpoint& endpoint) {
    socket_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (socket_ < 0) return false;
    int one = 1;
    setsockopt(socket_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(endpoint.port));
    if (inet_pton(AF_INET, endpoint.host.c_str(), &address.sin_addr) != 1) return false;
    return ::connect(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  }

  // Sends one command line and returns the code of its (last) reply line; 0 on failure.
  int command(const std::string& line) {
    if (::send(socket_, line.data(), line.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(line.size()))
      return 0;
    return reply();
  }

  // Reads until a line "ddd " ends a reply; returns ddd, 0 when the connection fails.
  int reply() {
    for (;;) {
      size_t end = buffered_.find('\n');
      while (end != std::string::npos) {
        std::string line = buffered_.substr(0, end + 1);
        buffered_.erase(0, end + 1);
        if (line.size() >= 4 && line[3] == ' ') return std::atoi(line.substr(0, 3).c_str());
        end = buffered_.find('\n');
      }
      char chunk[4096];
      ssize_t got = ::recv(socket_, chunk, sizeof chunk, 0);
      if (got <= 0) return 0;
      buffered_.append(chunk, static_cast<size_t>(got));
    }
  }

private:
  int socket_ = -1;
  std::string buffered_;
};

void BM_RawSocketNoop(benchmark::State& state) {
  FtpEndpoint endpoint;
  std::string error;
  if (!benchEndpoint(&endpoint, &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  RawControl control;
  if (!control.connect(endpoint) || control.reply() != 220 ||
      control.command("USER " + endpoint.user + "\r\n") != 331 ||
      control.command("PASS " + endpoint.password + "\r\n") != 230) {
    state.SkipWithError("raw login failed");
    return;
  }
  const std::string noop = "NOOP\r\n";
  for (auto _ : state) {
    if (control.command(noop) != 200) {
      state.SkipWithError("NOOP failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  control.command("QUIT\r\n");
}
BENCHMARK(BM_RawSocketNoop)->MinTime(2.0)->UseRealTime()->MeasureProcessCPUTime();

// Starts the server, publishes its endpoint and waits for SIGTERM or SIGINT.
int serve(const char* endpointFile) {
  BenchServer server;
  std::string error;
  if (!server.start(&error)) {
    std::cerr << "pipeline_bench: no server: " << error << "\n";
    return 1;
  }
  const FtpEndpoint endpoint = server.endpoint();
  return kivo::bench::publishAndWait("pipeline_bench", endpointFile,
                                     endpoint.host + " " + std::to_string(endpoint.port) + " " +
                                         endpoint.user + " " + endpoint.password + " " +
                                         server.kind());
}

} // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--serve") == 0) return serve(argv[2]);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  delete ownServer;
  return 0;
}
