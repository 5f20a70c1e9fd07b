// Fuzzes a whole session in memory: the connections the Ftp object makes are socket pairs
// whose other end a fake server on the same loop plays, so no loopback or thread is involved.
// The input is what the server sends on the control connection: pieces separated by 0x1F (sent
// once the client has sent another line, or once the client has gone quiet) or 0x1E (sent at
// once); after the last piece the server closes. The first byte chooses the engine and how the
// control connection's reads are cut. Data connections send a small listing and close. The
// client logs in, runs commands and a listing, and logs out. Every call must return within its
// bound, every line the client sends must be one clean command, and the password may go out
// only as the argument of "PASS", never into the trace.
#include "support/FakeChannel.h"
#include "transport/ConnectSeam.h"

#include <kivoftp/EventLoop.h>
#include <kivoftp/Ftp.h>
#include <kivoftp/FtpEvents.h>
#include <kivoftp/Status.h>
#include <kivoftp/Variant.h>

#include <fcntl.h>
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
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kUser[] = "fuzzuser";
constexpr char kPassword[] = "Pw-7f3a-secret";
constexpr char kAccount[] = "fuzzacct";
constexpr int32_t kTimeOutMs = 200;
constexpr size_t kMaxPieces = 24;
constexpr char kListing[] = "-rw-r--r-- 1 u g 5 Jan 1 2024 a.txt\r\n";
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

// Both ends of a socket pair, the client's to be adopted by the connection.
bool socketPair(int* client, int* server) {
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return false;
  fcntl(ends[1], F_SETFL, fcntl(ends[1], F_GETFL) | O_NONBLOCK);
  *client = ends[0];
  *server = ends[1];
  return true;
}

// The fake server's side of the session on the loop: sends the pieces, records what the client
// sends, and serves each data connection a listing.
class MemoryServer {
public:
  MemoryServer(kivo::EventLoop& loop, std::vector<Piece> pieces)
      : loop_(loop), pieces_(std::move(pieces)) {}
  ~MemoryServer() {
    if (timer_ != 0) loop_.killTimer(timer_);
    if (watch_ != 0) loop_.unwatch(watch_);
    if (control_ >= 0) close(control_);
    for (int fd : data_)
      close(fd);
  }

  // A connection the client makes: the first is the control connection, the rest get a
  // listing and are closed.
  int connect() {
    int client = -1, server = -1;
    if (!socketPair(&client, &server)) return -1;
    if (control_ >= 0) {
      (void)!write(server, kListing, sizeof kListing - 1);
      shutdown(server, SHUT_WR);
      data_.push_back(server);
      return client;
    }
    control_ = server;
    watch_ = loop_.watch(control_, kivo::EventLoop::Readable, [this](uint32_t) { onReadable(); });
    // A piece that waits for a line goes out once the client has been quiet for a turn.
    timer_ = loop_.startTimer(1, [this](uint32_t) { sendPieces(true); });
    sendPieces(false);
    return client;
  }

  const std::string& received() const { return received_; }

private:
  void onReadable() {
    char buffer[4096];
    const ssize_t got = recv(control_, buffer, sizeof buffer, 0);
    if (got <= 0) {
      loop_.unwatch(watch_);
      watch_ = 0;
      return;
    }
    received_.append(buffer, static_cast<size_t>(got));
    sendPieces(true);
  }

  // Sends the next pieces: one that waits for a line only when one has come (or when quiet),
  // the ones that follow it at once; after the last, the server closes its side.
  void sendPieces(bool mayAnswer) {
    while (next_ < pieces_.size()) {
      const Piece& piece = pieces_[next_];
      const size_t lines = static_cast<size_t>(std::count(received_.begin(), received_.end(), '\n'));
      if (piece.afterClientLine && lines <= linesAnswered_ && !mayAnswer) return;
      if (piece.afterClientLine) linesAnswered_ = lines;
      mayAnswer = false;
      for (std::string_view bytes = piece.bytes; !bytes.empty();) {
        const ssize_t sent = send(control_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent <= 0) break;
        bytes.remove_prefix(static_cast<size_t>(sent));
      }
      ++next_;
    }
    if (!closed_) {
      closed_ = true;
      shutdown(control_, SHUT_WR);
    }
  }

  kivo::EventLoop& loop_;
  std::vector<Piece> pieces_;
  size_t next_ = 0;
  size_t linesAnswered_ = 0;
  bool closed_ = false;
  int control_ = -1;
  std::vector<int> data_;
  kivo::EventLoop::WatchId watch_ = 0;
  uint32_t timer_ = 0;
  std::string received_;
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

// Event-driven calls return at once; the loop then runs until the object has nothing in flight.
void settle(kivo::Ftp& ftp, bool eventDriven) {
  if (!eventDriven) return;
  const auto until = Clock::now() + kCallBound;
  bool busy = true;
  while (Clock::now() < until && ftp.get_Busy(&busy) == 0 && busy)
    kivo::EventLoop::current().runOnce(5);
  if (busy) fail("an event-driven operation never ended");
}

void runSession(bool eventDriven, const std::string& tracePath) {
  Receiver receiver;
  kivo::Ftp ftp;
  uint32_t cookie = 0;
  ftp.Advise(&receiver, &cookie);
  ftp.put_TimeOut(eventDriven ? 0 : kTimeOutMs);
  ftp.put_ReplyTimeOut(kTimeOutMs);
  ftp.Trace(kivo::Variant(tracePath));
  std::string reply;
  kivo::Variant result = kivo::Variant::ref(reply);
  std::string text;
  auto call = [&](const char* name, const std::function<void()>& method) {
    timed(kCallBound, name, [&] {
      method();
      settle(ftp, eventDriven);
    });
  };
  call("Login", [&] { ftp.Login("127.0.0.1", kUser, kPassword, kAccount, 21); });
  call("NoOperation", [&] { ftp.NoOperation(); });
  call("Command", [&] { ftp.Command("FEAT", &result); });
  call("get_System", [&] { ftp.get_System(&text); });
  call("get_Directory", [&] { ftp.get_Directory(&text); });
  call("put_Directory", [&] { ftp.put_Directory("pub"); });
  call("Status", [&] { ftp.Status(&result); });
  call("List", [&] { ftp.List(); });
  call("Rename", [&] { ftp.Rename("a", "b"); });
  timed(kLogoutBound, "Logout", [&] {
    ftp.Logout();
    settle(ftp, eventDriven);
  });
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
  static const std::string tracePath =
      "/tmp/kivo_session_fuzz_trace." + std::to_string(static_cast<long>(getpid()));
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  const bool eventDriven = (mode & 1) != 0;
  // Bits 1 to 3 cut the control connection's reads to 1 to 7 bytes (0: no cut).
  const size_t cut = (mode >> 1) & 7;

  MemoryServer server(kivo::EventLoop::current(), splitScript(input));
  kivo::transport::setConnectOverride([&](const std::string&, int32_t) { return server.connect(); });
  kivo::test::ChannelFaultScope faults([cut](int connection) {
    kivo::test::ChannelFaults plan;
    if (connection == 0) plan.maxReadBytes = cut;
    return plan;
  });
  runSession(eventDriven, tracePath);
  kivo::transport::setConnectOverride(nullptr);
  checkSent(server.received());
  // A server that sends the password itself may see it traced as received text.
  if (input.find(kPassword) == std::string_view::npos &&
      readFile(tracePath).find(kPassword) != std::string::npos)
    fail("the password reached the trace");
  std::remove(tracePath.c_str());
  return 0;
}
