// Uses the installed library with classes of its own on the far side of the library's boundary:
// a Stream subclass receives a download, an FtpEvents receiver hears its progress, and a
// collection that is both Strings and FileDetails receives MGet's texts and details: the
// library finds them by their type information and calls them through their virtual tables.
// Arguments: a port where nothing listens, and the port of a server on 127.0.0.1 that lets
// anonymous read hello.txt. Exits 0 when everything arrived as expected.
#include <kivoftp/Stream.h>
#include <kivoftp/kivoftp.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>

#include <stdlib.h>
#include <unistd.h>

namespace {

const std::string kHello = "Hello from the package test.\n";

class Collect : public kivo::Stream {
public:
  kivo::Status Write(const uint8_t* data, size_t size, size_t* written) override {
    text.append(reinterpret_cast<const char*>(data), size);
    *written = size;
    return kivo::kOk;
  }
  kivo::Status Read(uint8_t*, size_t, size_t* read) override {
    *read = 0;
    return kivo::kOk;
  }
  std::string text;
};

class CountProgress : public kivo::FtpEvents {
public:
  void Progress(int32_t, int32_t, const std::string&, int32_t, int32_t) override { ++calls; }
  int calls = 0;
};

class Detailed : public kivo::Strings, public kivo::FileDetails {
public:
  void Detail(const std::string&, const kivo::FileDetail& detail) override {
    remotePaths += detail.remotePath + "\n";
  }
  std::string remotePaths;
};

bool check(bool ok, const std::string& what) {
  if (!ok) std::cout << "failed: " << what << "\n";
  return ok;
}

bool ok(kivo::Status status, const std::string& what) {
  return check(!kivo::failed(status), what + ": " + kivo::MessageText(status));
}

std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cout << "usage: transfer REFUSED_PORT SERVER_PORT\n";
    return 2;
  }
  const int port = std::atoi(argv[2]);
  kivo::Ftp ftp;
  CountProgress events;
  uint32_t cookie = 0;
  bool good = ok(ftp.Advise(&events, &cookie), "Advise");
  if (!ok(ftp.Login("127.0.0.1", "anonymous", "guest@", "", port), "Login")) return 1;
  good = ok(ftp.put_Type(kivo::ftpImage), "Type") && good;

  auto sink = std::make_shared<Collect>();
  kivo::Variant result{kivo::ObjectPtr(sink)};
  good = ok(ftp.Retrieve("hello.txt", &result), "Retrieve into a Stream") && good;
  good = check(sink->text == kHello, "the Stream received \"" + sink->text + "\"") && good;
  good = check(events.calls > 0, "no Progress event reached the receiver") && good;

  char directory[] = "/tmp/kivoftp-consumer-XXXXXX";
  if (!check(mkdtemp(directory) != nullptr, "mkdtemp")) return 1;
  const std::string copy = std::string(directory) + "/hello.txt";
  auto details = std::make_shared<Detailed>();
  good =
      ok(ftp.MGet("hello.txt", directory, kivo::Variant{kivo::ObjectPtr(details)}), "MGet") && good;
  std::string texts;
  for (const std::string& text : *details)
    texts += text + "\n";
  good = check(texts.find("hello.txt") != std::string::npos, "MGet's texts: " + texts) && good;
  good = check(details->remotePaths.find("hello.txt") != std::string::npos,
               "MGet's details: " + details->remotePaths) &&
         good;
  good = check(fileText(copy) == kHello, "MGet's copy") && good;
  std::remove(copy.c_str());
  rmdir(directory);

  good = ok(ftp.Logout(), "Logout") && good;
  good = ok(ftp.Unadvise(cookie), "Unadvise") && good;
  std::cout << (good ? "transfer: passed" : "transfer: failed") << "\n";
  return good ? 0 : 1;
}
