// Fuzzes a whole blocking session against a fake server on a loopback socket. The input is
// what the server sends: its pieces are separated by 0x1F (send the next piece once the client
// has sent another line, or after 50 ms) or 0x1E (send it as a write of its own); after the
// last piece the server stops sending. The client logs in, runs a few commands and logs out.
// Every call must return within its bound, every line the client sends must be one clean
// command, and the password may go out only as the argument of "PASS", never into the trace.
#include <kivoftp/Ftp.h>
#include <kivoftp/FtpEvents.h>
#include <kivoftp/Status.h>
#include <kivoftp/Variant.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kUser[] = "fuzzuser";
constexpr char kPassword[] = "Pw-7f3a-secret";
constexpr char kAccount[] = "fuzzacct";
constexpr int32_t kTimeOutMs = 200;
constexpr size_t kMaxPieces = 24;
constexpr int kLineWaitMs = 50;
// Far above what any call needs once the server has stopped sending; Logout may wait 3000 ms
// for the server to close.
constexpr auto kCallBound = std::chrono::milliseconds(2500);
constexpr auto kLogoutBound = std::chrono::milliseconds(4500);

void fail(const char* what) {
  std::fprintf(stderr, "session_fuzz: %s\n", what);
  std::abort();
}

struct Piece {
  bool afterClientLine = false;
  std::string bytes;
};

std::vector<Piece> splitScript(std::string_view input) {
  std::vector<Piece> pieces(1);
  for (char c : input) {
    if ((c == '\x1f' || c == '\x1e') && pieces.size() < kMaxPieces) {
      pieces.push_back(Piece{c == '\x1f', {}});
      continue;
    }
    pieces.back().bytes.push_back(c);
  }
  return pieces;
}

// One listener for the whole run; each input gets one accepted connection.
class Listener {
public:
  Listener() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(fd_, 4) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      fail("cannot listen on 127.0.0.1");
    port_ = ntohs(address.sin_port);
  }
  int fd() const { return fd_; }
  int32_t port() const { return port_; }

private:
  int fd_ = -1;
  int32_t port_ = 0;
};

// The fake server's side of one session: sends the pieces, records what the client sends.
class FakeServer {
public:
  FakeServer(const Listener& listener, std::vector<Piece> pieces)
      : thread_([this, &listener, pieces = std::move(pieces)] { serve(listener, pieces); }) {}
  ~FakeServer() {
    if (thread_.joinable()) thread_.join();
  }
  /// Waits for the server to finish; then the client's bytes are complete.
  const std::string& received() {
    thread_.join();
    return received_;
  }

private:
  void serve(const Listener& listener, const std::vector<Piece>& pieces) {
    pollfd incoming{listener.fd(), POLLIN, 0};
    if (poll(&incoming, 1, 2000) != 1) return;
    fd_ = accept(listener.fd(), nullptr, nullptr);
    if (fd_ < 0) return;
    size_t linesAnswered = 0;
    for (const Piece& piece : pieces) {
      if (piece.afterClientLine) {
        const auto until = Clock::now() + std::chrono::milliseconds(kLineWaitMs);
        while (lineCount() <= linesAnswered && Clock::now() < until && readFor(5)) {
        }
        linesAnswered = lineCount();
      } else {
        readFor(1);
      }
      if (!sendAll(piece.bytes)) break;
    }
    shutdown(fd_, SHUT_WR);
    const auto until = Clock::now() + std::chrono::seconds(5);
    while (Clock::now() < until && readFor(50)) {
    }
    close(fd_);
  }

  size_t lineCount() const {
    return static_cast<size_t>(std::count(received_.begin(), received_.end(), '\n'));
  }

  // Reads what arrives within timeoutMs; false once the client has closed.
  bool readFor(int timeoutMs) {
    pollfd readable{fd_, POLLIN, 0};
    if (poll(&readable, 1, timeoutMs) != 1) return true;
    char buffer[4096];
    const ssize_t got = recv(fd_, buffer, sizeof buffer, 0);
    if (got <= 0) return false;
    received_.append(buffer, static_cast<size_t>(got));
    return true;
  }

  bool sendAll(std::string_view bytes) {
    while (!bytes.empty()) {
      pollfd writable{fd_, POLLOUT, 0};
      if (poll(&writable, 1, 1000) != 1) return false;
      const ssize_t sent = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(sent));
    }
    return true;
  }

  int fd_ = -1;
  std::string received_;
  std::thread thread_;
};

// Replies reach the events only after framing, so none may hold a NUL.
class Receiver : public kivo::FtpEvents {
public:
  void Progress(int32_t, int32_t, const std::string& reply, int32_t, int32_t) override {
    if (reply.find('\0') != std::string::npos) fail("a reply event holds a NUL");
  }
  void Error(int32_t, const std::string& description) override {
    if (description.find('\0') != std::string::npos) fail("an error event holds a NUL");
  }
};

void timed(std::chrono::milliseconds bound, const char* name, const std::function<void()>& call) {
  const auto start = Clock::now();
  call();
  if (Clock::now() - start > bound) {
    std::fprintf(stderr, "session_fuzz: %s took too long\n", name);
    std::abort();
  }
}

void runSession(int32_t port, const std::string& tracePath) {
  Receiver receiver;
  kivo::Ftp ftp;
  uint32_t cookie = 0;
  ftp.Advise(&receiver, &cookie);
  ftp.put_TimeOut(kTimeOutMs);
  ftp.put_Passive(false);
  ftp.Trace(kivo::Variant(tracePath));
  std::string reply;
  kivo::Variant result = kivo::Variant::ref(reply);
  std::string text;
  timed(kCallBound, "Login", [&] { ftp.Login("127.0.0.1", kUser, kPassword, kAccount, port); });
  timed(kCallBound, "NoOperation", [&] { ftp.NoOperation(); });
  timed(kCallBound, "Command", [&] { ftp.Command("FEAT", &result); });
  timed(kCallBound, "get_System", [&] { ftp.get_System(&text); });
  timed(kCallBound, "get_Directory", [&] { ftp.get_Directory(&text); });
  timed(kCallBound, "put_Directory", [&] { ftp.put_Directory("pub"); });
  timed(kCallBound, "Status", [&] { ftp.Status(&result); });
  timed(kCallBound, "List", [&] { ftp.List(); });
  timed(kCallBound, "Rename", [&] { ftp.Rename("a", "b"); });
  timed(kLogoutBound, "Logout", [&] { ftp.Logout(); });
  ftp.Trace(kivo::Variant(std::string()));
  ftp.Unadvise(cookie);
}

// Each sent line ends with CRLF and holds no other CR, LF or NUL; the password goes out only
// as "PASS <password>".
void checkSent(const std::string& sent) {
  const std::string pass = std::string("PASS ") + kPassword;
  size_t start = 0;
  for (size_t end = sent.find('\n'); end != std::string::npos; end = sent.find('\n', start)) {
    if (end == start || sent[end - 1] != '\r') fail("a sent line does not end with CRLF");
    const std::string_view line(sent.data() + start, end - 1 - start);
    start = end + 1;
    if (line.find_first_of(std::string_view("\r\0", 2)) != std::string_view::npos)
      fail("a sent line holds a CR or NUL");
    const bool passCommand =
        line.size() >= 5 && (line.substr(0, 5) == "PASS " || line.substr(0, 5) == "pass ");
    if (passCommand && line != pass) fail("PASS with another argument");
    if (!passCommand && line.find(kPassword) != std::string_view::npos)
      fail("the password outside PASS");
  }
}

std::string readFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const Listener listener;
  static const std::string tracePath =
      "/tmp/kivo_session_fuzz_trace." + std::to_string(static_cast<long>(getpid()));
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  FakeServer server(listener, splitScript(input));
  runSession(listener.port(), tracePath);
  checkSent(server.received());
  // A server that sends the password itself may see it traced as received text.
  if (input.find(kPassword) == std::string_view::npos &&
      readFile(tracePath).find(kPassword) != std::string::npos)
    fail("the password reached the trace");
  std::remove(tracePath.c_str());
  return 0;
}
