// Lists a directory with a coroutine on the thread's loop: no handler class, no event loop to
// drive by hand.
//
//   client_listing HOST USER PASSWORD [DIRECTORY] [PORT]
#include <kivoftp/Client.h>

#include <cstdlib>
#include <iostream>

kivo::Task<int> listing(kivo::ClientOptions options, std::string directory) {
  auto ftp = co_await kivo::connectAsync(std::move(options));
  if (!ftp) {
    std::cerr << "login failed: " << ftp.error().message() << "\n";
    co_return 1;
  }
  auto entries = co_await ftp->listAsync(directory);
  if (!entries) {
    std::cerr << "listing failed: " << entries.error().message() << "\n";
    co_return 1;
  }
  for (const kivo::Entry& entry : *entries)
    std::cout << (entry.type == kivo::Entry::Type::Directory ? "d " : "- ") << entry.size << " "
              << entry.name << "\n";
  co_await ftp->closeAsync();
  co_return 0;
}

int main(int argc, char** argv) {
  if (argc < 4) {
    std::cerr << "usage: client_listing HOST USER PASSWORD [DIRECTORY] [PORT]\n";
    return 2;
  }
  kivo::ClientOptions options{.host = argv[1],
                              .port = static_cast<uint16_t>(argc > 5 ? std::atoi(argv[5]) : 21),
                              .user = argv[2],
                              .password = kivo::Secret(argv[3])};
  return kivo::run(kivo::EventLoop::current(),
                   listing(std::move(options), argc > 4 ? argv[4] : ""));
}
