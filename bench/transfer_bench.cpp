// One download or upload through the library, for the throughput script (transfer_throughput.sh),
// and the local vsftpd it measures against.
//
//   transfer_bench --serve FILE [--tls]
//       starts vsftpd, writes "host port user password root" to FILE, runs until terminated;
//       with --tls the server requires explicit TLS on both connections (with TLS session
//       reuse) and the line ends with the PEM file of its certificate
//   transfer_bench get|put HOST PORT USER PASSWORD FROM TO [--event] [--active] [--zero-copy]
//                  [--tls CA]
//       binary Retrieve (FROM remote, TO local) or Store (FROM local, TO remote); --event runs
//       the transfer event-driven (TimeOut 0), --active uses PORT instead of PASV, --zero-copy
//       turns ZeroCopy on (splice into the file, sendfile from it), --tls logs
//       in with explicit TLS and protected data, trusting the certificates in the file CA. A
//       download to TO "-" is discarded as it arrives (Variant::refNull()) and prints "COUNT
//       bytes".
#include "ServeUntilSignal.h"
#include "support/ServerFixtures.h"

#include <kivoftp/kivoftp.h>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <string>

namespace {

// Notes the end of an event-driven transfer (its final Progress or an Error) and the count of
// bytes that moved.
class Completion : public kivo::FtpEvents {
public:
  void Progress(int32_t command, int32_t status, const std::string& reply, int32_t,
                int32_t) override {
    const bool transfer = command == kivo::ftpRetrieve || command == kivo::ftpStore;
    if (transfer && status != kivo::ftpInProgress) {
      done = true;
      ok = status == kivo::ftpOk;
      if (!ok) text = reply;
    }
  }
  void Progress64(int32_t command, int32_t, const std::string&, int32_t countLow, int32_t countHigh,
                  int32_t, int32_t) override {
    // The final reply's event carries no count: keep the last count of the data.
    if (command == kivo::ftpRetrieve || command == kivo::ftpStore)
      count = std::max(count, static_cast<int64_t>(countHigh) << 31 | countLow);
  }
  void Error(int32_t number, const std::string& description) override {
    done = true;
    ok = false;
    text = std::to_string(number) + " " + description;
  }
  bool done = false;
  bool ok = false;
  std::string text;
  int64_t count = 0;
};

int serve(const char* endpointFile, bool tls) {
  kivo::test::VsftpdServer server;
  kivo::test::VsftpdServer::Options options;
  options.tls = tls;
  options.tlsRequired = tls;
  kivo::bench::portsFromEnvironment(&options.port, &options.firstPassivePort,
                                    &options.lastPassivePort);
  if (std::string why = server.missing(); !why.empty() || !server.start(options)) {
    std::cerr << "transfer_bench: vsftpd does not run here: " << why << server.error() << "\n";
    return 1;
  }
  const kivo::test::FtpEndpoint endpoint = server.endpoint();
  return kivo::bench::publishAndWait(
      "transfer_bench", endpointFile,
      endpoint.host + " " + std::to_string(endpoint.port) + " " + endpoint.user + " " +
          endpoint.password + " " + server.root() + (tls ? " " + server.certificateFile() : ""));
}

int fail(const std::string& what) {
  kivo::ErrorInfo info;
  std::cerr << "transfer_bench: " << what << " failed"
            << (kivo::GetErrorInfo(&info) ? ": " + info.description : std::string()) << "\n";
  return 1;
}

int transfer(int argc, char** argv) {
  const bool get = std::strcmp(argv[1], "get") == 0;
  bool eventDriven = false, active = false, zeroCopy = false;
  const char* caFile = nullptr;
  for (int i = 8; i < argc; ++i) {
    eventDriven = eventDriven || std::strcmp(argv[i], "--event") == 0;
    active = active || std::strcmp(argv[i], "--active") == 0;
    zeroCopy = zeroCopy || std::strcmp(argv[i], "--zero-copy") == 0;
    if (std::strcmp(argv[i], "--tls") == 0 && i + 1 < argc) caFile = argv[++i];
  }
  kivo::Ftp ftp;
  Completion completion;
  uint32_t cookie = 0;
  ftp.Advise(&completion, &cookie);
  if (caFile != nullptr) {
    ftp.put_Authentication(kivo::atExplicitNormal);
    ftp.put_CaFile(caFile);
  }
  if (ftp.Login(argv[2], argv[4], argv[5], "", std::stoi(argv[3])) != 0) return fail("login");
  ftp.put_Type(kivo::ftpImage);
  ftp.put_Passive(!active);
  ftp.put_ZeroCopy(zeroCopy);
  if (eventDriven) ftp.put_TimeOut(0);

  const bool discard = get && std::strcmp(argv[7], "-") == 0;
  kivo::Variant local =
      discard ? kivo::Variant::refNull() : kivo::Variant(std::string(get ? argv[7] : argv[6]));
  const kivo::Status started = get ? ftp.Retrieve(argv[6], &local) : ftp.Store(argv[7], local);
  if (started != 0) return fail(argv[1]);
  if (eventDriven) {
    while (!completion.done)
      kivo::EventLoop::current().runOnce(-1);
    if (!completion.ok) return fail(std::string(argv[1]) + " (" + completion.text + ")");
    ftp.put_TimeOut(30000);
  }
  ftp.Logout();
  ftp.Unadvise(cookie);
  if (discard) std::cout << completion.count << " bytes\n";
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  if ((argc == 3 || (argc == 4 && std::strcmp(argv[3], "--tls") == 0)) &&
      std::strcmp(argv[1], "--serve") == 0)
    return serve(argv[2], argc == 4);
  if (argc == 4 && std::strcmp(argv[1], "--tls") == 0 && std::strcmp(argv[2], "--serve") == 0)
    return serve(argv[3], true);
  if (argc >= 8 && (std::strcmp(argv[1], "get") == 0 || std::strcmp(argv[1], "put") == 0))
    return transfer(argc, argv);
  std::cerr << "usage: transfer_bench --serve FILE [--tls]   (or --tls --serve FILE)\n"
               "       transfer_bench get|put HOST PORT USER PASSWORD FROM TO [--event] "
               "[--active] [--zero-copy] [--tls CA]\n";
  return 2;
}
