// Mirrors the files of a remote directory with at most 8 sessions, all on one thread.
//
//   client_mirror HOST USER PASSWORD REMOTE-DIR LOCAL-DIR [PORT]
#include <kivoftp/Client.h>

#include <cstdlib>
#include <iostream>

using namespace kivo;

// One session takes the next name off the shared queue until it is empty.
Task<int> worker(ClientOptions options, std::vector<std::string>& queue, std::string remote,
                 std::filesystem::path local) {
  int failures = 0;
  auto ftp = co_await connectAsync(std::move(options));
  if (!ftp) std::cerr << ftp.error().message() << "\n";
  while (ftp && !queue.empty()) {
    const std::string name = queue.back();
    queue.pop_back();
    auto got = co_await ftp->getAsync(remote + "/" + name, local / name);
    if (!got) std::cerr << got.error().message() << "\n";
    failures += got ? 0 : 1;
  }
  co_return ftp ? failures : 1;
}

Task<int> mirror(ClientOptions options, std::string remote, std::filesystem::path local) {
  auto lister = co_await connectAsync(options.copy());
  if (!lister) co_return (std::cerr << lister.error().message() << "\n", 1);
  auto listing = co_await lister->listAsync(remote);
  if (!listing) co_return (std::cerr << listing.error().message() << "\n", 1);
  std::vector<std::string> queue;
  for (const Entry& entry : *listing)
    if (entry.type == Entry::Type::File) queue.push_back(entry.name);
  std::vector<Task<int>> sessions;
  for (size_t i = 0; i < std::min<size_t>(8, queue.size()); ++i)
    sessions.push_back(worker(options.copy(), queue, remote, local));
  int failures = 0;
  for (int f : co_await whenAll(std::move(sessions)))
    failures += f;
  co_return failures == 0 ? 0 : 1;
}

int main(int argc, char** argv) {
  if (argc < 6) {
    std::cerr << "usage: client_mirror HOST USER PASSWORD REMOTE-DIR LOCAL-DIR [PORT]\n";
    return 2;
  }
  ClientOptions options{.host = argv[1],
                        .port = static_cast<uint16_t>(argc > 6 ? std::atoi(argv[6]) : 21),
                        .user = argv[2],
                        .password = Secret(argv[3])};
  return run(EventLoop::current(), mirror(std::move(options), argv[4], argv[5]));
}
