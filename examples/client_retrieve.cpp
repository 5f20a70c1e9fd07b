// Downloads one file with kivo::Client and says what failed: host, path, the server's reply.
//
//   client_retrieve HOST USER PASSWORD REMOTE-FILE LOCAL-FILE [PORT]
#include <kivoftp/Client.h>

#include <cstdlib>
#include <iostream>

int main(int argc, char** argv) {
  if (argc < 6) {
    std::cerr << "usage: client_retrieve HOST USER PASSWORD REMOTE-FILE LOCAL-FILE [PORT]\n";
    return 2;
  }
  kivo::Client ftp({.host = argv[1],
                    .port = static_cast<uint16_t>(argc > 6 ? std::atoi(argv[6]) : 21),
                    .user = argv[2],
                    .password = kivo::Secret(argv[3])});
  if (auto login = ftp.connect(); !login) {
    std::cerr << "login failed: " << login.error().message() << "\n";
    return 1;
  }
  auto saved = ftp.get(argv[4], argv[5]); // written beside LOCAL-FILE, renamed on success
  if (!saved) {
    std::cerr << "download failed: " << saved.error().message() << "\n";
    return 1;
  }
  std::cout << "saved " << argv[4] << " as " << argv[5] << " (" << *saved << " bytes)\n";
  return 0; // the destructor logs out
}
