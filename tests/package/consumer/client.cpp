// Uses the installed library through its C++20 interface: a refused connection's error names
// the host and the status, a blocking download into a stream, and a listing in a coroutine.
// Arguments: a port where nothing listens, and the port of a server on 127.0.0.1 that lets
// anonymous read hello.txt. Exits 0 when everything arrived as expected.
#include <kivoftp/Client.h>

#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>

namespace {

kivo::ClientOptions anonymous(int port) {
  return {.host = "127.0.0.1",
          .port = static_cast<uint16_t>(port),
          .password = kivo::Secret("package@kivoftp")};
}

kivo::Task<bool> listsHello(int port) {
  auto ftp = co_await kivo::connectAsync(anonymous(port));
  if (!ftp) co_return false;
  auto entries = co_await ftp->listAsync("/");
  if (!entries) co_return false;
  for (const kivo::Entry& entry : *entries)
    if (entry.name == "hello.txt" && entry.type == kivo::Entry::Type::File) co_return true;
  co_return false;
}

} // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  kivo::Client refused(anonymous(std::atoi(argv[1])));
  const kivo::Result<void> none = refused.connect();
  if (none || none.error().code() != kivo::mrConnectionRefused ||
      none.error().host != "127.0.0.1") {
    std::cout << "failed: the refused connection\n";
    return 1;
  }
  kivo::Client ftp(anonymous(std::atoi(argv[2])));
  std::ostringstream hello;
  if (!ftp.connect() || !ftp.get("/hello.txt", hello) ||
      hello.str() != "Hello from the package test.\n") {
    std::cout << "failed: the download\n";
    return 1;
  }
  if (!kivo::run(kivo::EventLoop::current(), listsHello(std::atoi(argv[2])))) {
    std::cout << "failed: the listing\n";
    return 1;
  }
  std::cout << "client: passed\n";
  return 0;
}
