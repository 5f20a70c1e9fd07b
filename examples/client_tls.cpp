// Explicit TLS with every check of the server's certificate, and optionally a pinned
// fingerprint on top of them.
//
//   client_tls HOST USER PASSWORD [FINGERPRINT] [PORT]
#include <kivoftp/Client.h>

#include <cstdlib>
#include <iostream>

int main(int argc, char** argv) {
  if (argc < 4) {
    std::cerr << "usage: client_tls HOST USER PASSWORD [FINGERPRINT] [PORT]\n";
    return 2;
  }
  const std::string pinned = argc > 4 ? argv[4] : "";
  kivo::Client ftp({.host = argv[1],
                    .port = static_cast<uint16_t>(argc > 5 ? std::atoi(argv[5]) : 21),
                    .user = argv[2],
                    .password = kivo::Secret(argv[3]),
                    .tls = kivo::Tls::Explicit, // commands and data under TLS; checks all on
                    .certificateCheck = [&](const kivo::Certificate& server, bool passed) {
                      std::cout << "server certificate: " << server.IssuedTo() << "\n"
                                << "  SHA-256 " << server.Fingerprint() << "\n";
                      return passed && (pinned.empty() || server.Fingerprint() == pinned);
                    }});
  if (auto login = ftp.connect(); !login) {
    std::cerr << "secure login failed: " << login.error().message() << "\n";
    return 1;
  }
  std::cout << "logged in over TLS\n";
  return 0;
}
