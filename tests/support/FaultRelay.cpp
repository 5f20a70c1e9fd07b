#include "support/FaultRelay.h"

#include "support/LoopbackSockets.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <deque>
#include <functional>
#include <optional>
#include <random>
#include <utility>

namespace kivo::test {

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kReadSize = 64 * 1024;
/// A direction reads no more while this much waits to be written, so the sender feels the
/// receiver's pace (and a stall) as it would without the relay.
constexpr size_t kBacklog = 256 * 1024;

void closeWithReset(int socket) {
  if (socket < 0) return;
  linger off{1, 0};
  setsockopt(socket, SOL_SOCKET, SO_LINGER, &off, sizeof off);
  ::close(socket);
}

void closeQuietly(int socket) {
  if (socket >= 0) ::close(socket);
}

/// Bytes that go out no sooner than releaseAt.
struct Segment {
  std::string bytes;
  Clock::time_point releaseAt;
};

/// One direction of a relayed connection.
struct Flow {
  int from = -1;
  int to = -1;
  FaultRelay::Direction direction = FaultRelay::Direction::toClient;
  /// The byte-position rule for this direction, if any, and whether it has fired.
  const FaultRelay::Rule* rule = nullptr;
  bool fired = false;
  enum class Mode { normal, stalled, dripping, segmenting, discarding } mode = Mode::normal;
  std::string partialLine;
  std::deque<Segment> out;
  int64_t sent = 0;
  Clock::time_point nextByte{};
  /// A drip or segmenting that ends: the byte count where it does (0: never).
  int64_t slowUntil = 0;
  bool sourceEnded = false;
  bool shutDown = false;

  size_t queued() const {
    size_t total = 0;
    for (const auto& segment : out)
      total += segment.bytes.size();
    return total;
  }
  bool done() const { return sourceEnded && out.empty(); }
};

struct Pair {
  FaultRelay::Link link = FaultRelay::Link::control;
  int index = 0; ///< 1-based for data connections
  bool readsLines = false;
  Flow up;   ///< client to server
  Flow down; ///< server to client
  bool dead = false;
  std::vector<const FaultRelay::Rule*> replyRules;
  /// The reset a resetRandomly rule drew for this connection.
  std::unique_ptr<FaultRelay::Rule> drawn;
};

/// A listener for one data connection of a clear relay: the accepted side is relayed to target.
struct DataListener {
  int socket = -1;
  int port = 0;
  /// true: the client connects (passive); false: the server connects (active).
  bool clientConnects = true;
  std::string targetHost;
  int targetPort = 0;
};

struct Mirror {
  int socket = -1;
  int port = 0;
};

/// The decimal number at text[*at], moving *at past it; -1 when there is none.
int numberAt(const std::string& text, size_t* at) {
  int value = -1;
  while (*at < text.size() && text[*at] >= '0' && text[*at] <= '9' && value < 100000) {
    value = (value < 0 ? 0 : value * 10) + (text[*at] - '0');
    ++*at;
  }
  return value;
}

/// The host and port of the first "h1,h2,h3,h4,p1,p2" in a 227 reply or a PORT command.
std::optional<std::pair<std::string, int>> sixNumbers(const std::string& text) {
  for (size_t start = 0; start < text.size(); ++start) {
    size_t at = start;
    int numbers[6];
    int count = 0;
    while (count < 6 && (numbers[count] = numberAt(text, &at)) >= 0) {
      ++count;
      if (count < 6 && (at >= text.size() || text[at++] != ',')) break;
    }
    if (count < 6) continue;
    std::string host = std::to_string(numbers[0]) + "." + std::to_string(numbers[1]) + "." +
                       std::to_string(numbers[2]) + "." + std::to_string(numbers[3]);
    return std::make_pair(host, numbers[4] * 256 + numbers[5]);
  }
  return std::nullopt;
}

/// The port between the delimiters at the end of "(|||port|)" or "|1|address|port|", and the
/// address when there is one.
std::optional<std::pair<std::string, int>>
delimitedPort(const std::string& text, const std::string& opening, bool withAddress) {
  const size_t open = text.find(opening);
  if (open == std::string::npos) return std::nullopt;
  size_t at = open + opening.size();
  std::string address;
  if (withAddress) {
    const size_t bar = text.find('|', at);
    if (bar == std::string::npos) return std::nullopt;
    address = text.substr(at, bar - at);
    at = bar + 1;
  }
  const int port = numberAt(text, &at);
  if (port < 0 || at >= text.size() || text[at] != '|') return std::nullopt;
  return std::make_pair(address, port);
}

std::string portNumbers(int port) {
  return "127,0,0,1," + std::to_string(port / 256) + "," + std::to_string(port % 256);
}

/// The code of a reply's last line ("226 ok"), else 0.
int finalReplyCode(const std::string& line) {
  if (line.size() < 4 || line[3] != ' ') return 0;
  for (int i = 0; i < 3; ++i) {
    if (line[i] < '0' || line[i] > '9') return 0;
  }
  return std::stoi(line.substr(0, 3));
}

} // namespace

struct FaultRelay::State {
  int listener = -1;
  std::vector<Mirror> mirrors;
  std::vector<DataListener> dataListeners;
  std::vector<std::unique_ptr<Pair>> pairs;
  int dataIndex = 0;
};

FaultRelay::FaultRelay(std::string serverHost, int serverPort)
    : serverHost_(std::move(serverHost)), serverPort_(serverPort),
      state_(std::make_unique<State>()) {}

FaultRelay::FaultRelay() : state_(std::make_unique<State>()) {}

bool FaultRelay::start(std::string serverHost, int serverPort) {
  serverHost_ = std::move(serverHost);
  serverPort_ = serverPort;
  return start();
}

FaultRelay::~FaultRelay() {
  stop();
}

void FaultRelay::add(Rule rule) {
  rules_.push_back(std::move(rule));
}

int FaultRelay::mirrorPassivePorts(int count) {
  std::mt19937 random{std::random_device{}()};
  // Below the kernel's ephemeral range, so that no outgoing connection takes one meanwhile.
  for (int attempt = 0; attempt < 50; ++attempt) {
    const int first = 10000 + static_cast<int>(random() % 20000);
    std::vector<Mirror> held;
    for (int port = first; port < first + count; ++port) {
      int bound = 0;
      const int probe = listenOn(mirrorHost, port, &bound);
      if (probe < 0) break;
      ::close(probe);
      const int socket = listenOn("127.0.0.1", port, &bound);
      if (socket < 0) break;
      held.push_back({socket, port});
    }
    if (static_cast<int>(held.size()) == count) {
      state_->mirrors = std::move(held);
      blind_ = true;
      return first;
    }
    for (const Mirror& mirror : held)
      ::close(mirror.socket);
  }
  return 0;
}

bool FaultRelay::start() {
  state_->listener = listenOn("127.0.0.1", 0, &port_);
  if (state_->listener < 0) {
    error_ = "the relay cannot listen on 127.0.0.1";
    return false;
  }
  thread_ = std::thread([this] { run(); });
  return true;
}

void FaultRelay::stop() {
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
  if (!state_) return;
  closeQuietly(state_->listener);
  state_->listener = -1;
  for (auto& mirror : state_->mirrors)
    closeQuietly(mirror.socket);
  state_->mirrors.clear();
  for (auto& listener : state_->dataListeners)
    closeQuietly(listener.socket);
  state_->dataListeners.clear();
  for (auto& pair : state_->pairs) {
    if (pair->dead) continue;
    closeQuietly(pair->up.from);
    closeQuietly(pair->down.from);
  }
  state_->pairs.clear();
}

class FaultRelay::Engine {
public:
  Engine(State& state, const std::vector<FaultRelay::Rule>& rules, const std::string& serverHost,
         int serverPort, bool blind, std::atomic<int>& connections, std::atomic<int>& fired)
      : state_(state), rules_(rules), serverHost_(serverHost), serverPort_(serverPort),
        blind_(blind), connections_(connections), fired_(fired) {}

  void turn() {
    std::vector<pollfd> fds;
    std::vector<std::function<void(short)>> handlers;
    auto watch = [&](int fd, short events, std::function<void(short)> handler) {
      fds.push_back({fd, events, 0});
      handlers.push_back(std::move(handler));
    };
    watch(state_.listener, POLLIN, [this](short) { acceptControl(); });
    for (auto& mirror : state_.mirrors) {
      watch(mirror.socket, POLLIN, [this, &mirror](short) { acceptMirrored(mirror); });
    }
    for (size_t i = 0; i < state_.dataListeners.size(); ++i) {
      watch(state_.dataListeners[i].socket, POLLIN, [this, i](short) { acceptData(i); });
    }
    const auto now = Clock::now();
    auto wake = now + std::chrono::milliseconds(50);
    for (auto& pairPtr : state_.pairs) {
      Pair* pair = pairPtr.get();
      for (Flow* flow : {&pair->up, &pair->down}) {
        if (wantsRead(*flow)) {
          watch(flow->from, POLLIN, [this, pair, flow](short) {
            if (!pair->dead) readInto(*pair, *flow);
          });
        }
        if (auto due = writeDue(*flow)) {
          if (*due <= now) {
            watch(flow->to, POLLOUT, [this, pair, flow](short) {
              if (!pair->dead) writeFrom(*pair, *flow);
            });
          } else {
            wake = std::min(wake, *due);
          }
        }
      }
    }
    const int waitMs = static_cast<int>(std::max<int64_t>(
        0, std::chrono::duration_cast<std::chrono::milliseconds>(wake - now).count() + 1));
    if (::poll(fds.data(), fds.size(), waitMs) <= 0) return;
    for (size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].revents != 0) handlers[i](fds[i].revents);
    }
    std::erase_if(state_.pairs, [](const auto& pair) { return pair->dead; });
    std::erase_if(state_.dataListeners, [](const DataListener& l) { return l.socket < 0; });
  }

private:
  static bool wantsRead(const Flow& flow) {
    if (flow.sourceEnded || flow.mode == Flow::Mode::stalled) return false;
    return flow.mode == Flow::Mode::discarding || flow.queued() < kBacklog;
  }

  /// When the flow has bytes to write: now, or the time its next byte may go.
  static std::optional<Clock::time_point> writeDue(const Flow& flow) {
    if (flow.out.empty()) {
      if (flow.sourceEnded && !flow.shutDown && flow.mode != Flow::Mode::discarding)
        return Clock::time_point{};
      return std::nullopt;
    }
    if (flow.mode == Flow::Mode::stalled || flow.mode == Flow::Mode::discarding)
      return std::nullopt;
    auto due = flow.out.front().releaseAt;
    if (flow.mode == Flow::Mode::dripping) due = std::max(due, flow.nextByte);
    return due;
  }

  void acceptControl() {
    const int client = ::accept(state_.listener, nullptr, nullptr);
    if (client < 0) return;
    const int server = connectTo(serverHost_, serverPort_);
    if (server < 0) {
      ::close(client);
      return;
    }
    addPair(FaultRelay::Link::control, client, server);
  }

  void acceptMirrored(Mirror& mirror) {
    const int client = ::accept(mirror.socket, nullptr, nullptr);
    if (client < 0) return;
    const int server = connectTo(FaultRelay::mirrorHost, mirror.port);
    if (server < 0) {
      ::close(client);
      return;
    }
    addPair(FaultRelay::Link::data, client, server);
  }

  void acceptData(size_t index) {
    DataListener& listener = state_.dataListeners[index];
    const int accepted = ::accept(listener.socket, nullptr, nullptr);
    if (accepted < 0) return;
    ::close(listener.socket);
    listener.socket = -1;
    const int other = connectTo(listener.targetHost, listener.targetPort);
    if (other < 0) {
      closeWithReset(accepted);
      return;
    }
    if (listener.clientConnects) {
      addPair(FaultRelay::Link::data, accepted, other);
    } else {
      addPair(FaultRelay::Link::data, other, accepted);
    }
  }

  void addPair(FaultRelay::Link link, int client, int server) {
    for (int socket : {client, server}) {
      ::fcntl(socket, F_SETFL, ::fcntl(socket, F_GETFL) | O_NONBLOCK);
      // A reply relayed in pieces must not wait for the peer's delayed ACK (Nagle), which
      // would add some 40 ms to every exchange that the direct connection does not have.
      if (link == FaultRelay::Link::control) {
        int on = 1;
        setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      }
    }
    auto pair = std::make_unique<Pair>();
    pair->link = link;
    if (link == FaultRelay::Link::data) {
      pair->index = ++state_.dataIndex;
      connections_.fetch_add(1);
    }
    pair->readsLines = link == FaultRelay::Link::control && !blind_;
    pair->up.from = client;
    pair->up.to = server;
    pair->up.direction = FaultRelay::Direction::toServer;
    pair->down.from = server;
    pair->down.to = client;
    pair->down.direction = FaultRelay::Direction::toClient;
    for (const auto& rule : rules_) {
      if (rule.link != link) continue;
      if (link == FaultRelay::Link::data && rule.connection != 0 && rule.connection != pair->index)
        continue;
      if (rule.action == FaultRelay::Action::delayReply ||
          rule.action == FaultRelay::Action::injectAfterReply) {
        pair->replyRules.push_back(&rule);
        continue;
      }
      const FaultRelay::Rule* applied = &rule;
      if (rule.action == FaultRelay::Action::resetRandomly) {
        if (pair->drawn || !draw(rule)) continue;
        pair->drawn = std::make_unique<FaultRelay::Rule>(rule);
        pair->drawn->action = FaultRelay::Action::reset;
        pair->drawn->atByte =
            1 + static_cast<int64_t>(random(rule) % std::max<int64_t>(rule.atByte, 1));
        pair->drawn->direction = random(rule) % 2 == 0 ? FaultRelay::Direction::toServer
                                                       : FaultRelay::Direction::toClient;
        applied = pair->drawn.get();
      }
      Flow& flow = applied->direction == FaultRelay::Direction::toServer ? pair->up : pair->down;
      if (!flow.rule) flow.rule = applied;
    }
    for (Flow* flow : {&pair->up, &pair->down}) {
      if (flow->rule && flow->rule->atByte == 0) fire(*pair, *flow);
    }
    state_.pairs.push_back(std::move(pair));
  }

  uint64_t random(const FaultRelay::Rule& rule) {
    if (!random_) random_.emplace(rule.seed != 0 ? rule.seed : std::random_device{}());
    return (*random_)();
  }

  bool draw(const FaultRelay::Rule& rule) {
    return static_cast<double>(random(rule) % 1000000) < rule.percent * 10000.0;
  }

  void readInto(Pair& pair, Flow& flow) {
    char buffer[kReadSize];
    const ssize_t got = ::recv(flow.from, buffer, sizeof buffer, 0);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (got < 0) {
      // The source reset: so does the relay, towards the other side.
      resetPair(pair);
      return;
    }
    if (got == 0) {
      flow.sourceEnded = true;
      if (!flow.partialLine.empty()) enqueue(flow, std::exchange(flow.partialLine, {}));
      if (flow.mode == Flow::Mode::discarding) finishDiscard(pair, flow);
      return;
    }
    if (flow.mode == Flow::Mode::discarding) return;
    std::string bytes(buffer, static_cast<size_t>(got));
    if (!pair.readsLines) {
      enqueue(flow, std::move(bytes));
      return;
    }
    flow.partialLine += bytes;
    size_t end;
    while ((end = flow.partialLine.find('\n')) != std::string::npos) {
      std::string line = flow.partialLine.substr(0, end + 1);
      flow.partialLine.erase(0, end + 1);
      relayLine(pair, flow, std::move(line));
    }
  }

  void enqueue(Flow& flow, std::string bytes, Clock::time_point releaseAt = {}) {
    if (!flow.out.empty()) releaseAt = std::max(releaseAt, flow.out.back().releaseAt);
    flow.out.push_back({std::move(bytes), releaseAt});
  }

  void relayLine(Pair& pair, Flow& flow, std::string line) {
    std::string text = line;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
      text.pop_back();
    if (flow.direction == FaultRelay::Direction::toClient) {
      const int code = finalReplyCode(text);
      if (code == 227) line = rewritePassive(text);
      if (code == 229) line = rewriteExtendedPassive(text);
      for (auto it = pair.replyRules.begin(); it != pair.replyRules.end(); ++it) {
        const FaultRelay::Rule& rule = **it;
        if (rule.replyCode != code) continue;
        fired_.fetch_add(1);
        if (rule.action == FaultRelay::Action::delayReply) {
          enqueue(flow, std::move(line),
                  Clock::now() + std::chrono::milliseconds(rule.milliseconds));
        } else {
          // In the same write as the reply: the client receives both together, as from a
          // server that sent them so.
          enqueue(flow, line + rule.text);
        }
        pair.replyRules.erase(it);
        return;
      }
    } else if (text.rfind("PORT ", 0) == 0 || text.rfind("port ", 0) == 0) {
      line = rewritePort(text);
    } else if (text.rfind("EPRT ", 0) == 0 || text.rfind("eprt ", 0) == 0) {
      line = rewriteExtendedPort(text);
    }
    enqueue(flow, std::move(line));
  }

  int openDataListener(bool clientConnects, const std::string& host, int port) {
    DataListener listener;
    listener.socket = listenOn("127.0.0.1", 0, &listener.port);
    if (listener.socket < 0) return 0;
    listener.clientConnects = clientConnects;
    listener.targetHost = host;
    listener.targetPort = port;
    state_.dataListeners.push_back(listener);
    return listener.port;
  }

  std::string rewritePassive(const std::string& text) {
    auto target = sixNumbers(text);
    if (!target) return text + "\r\n";
    const int port = openDataListener(true, target->first, target->second);
    return "227 Entering Passive Mode (" + portNumbers(port) + ").\r\n";
  }

  std::string rewriteExtendedPassive(const std::string& text) {
    auto target = delimitedPort(text, "(|||", false);
    if (!target) return text + "\r\n";
    const int port = openDataListener(true, serverHost_, target->second);
    return "229 Entering Extended Passive Mode (|||" + std::to_string(port) + "|)\r\n";
  }

  std::string rewritePort(const std::string& text) {
    auto target = sixNumbers(text);
    if (!target) return text + "\r\n";
    const int port = openDataListener(false, target->first, target->second);
    return "PORT " + portNumbers(port) + "\r\n";
  }

  std::string rewriteExtendedPort(const std::string& text) {
    auto target = delimitedPort(text, "|1|", true);
    if (!target) return text + "\r\n";
    const int port = openDataListener(false, target->first, target->second);
    return "EPRT |1|127.0.0.1|" + std::to_string(port) + "|\r\n";
  }

  void writeFrom(Pair& pair, Flow& flow) {
    if (flow.out.empty()) {
      ::shutdown(flow.to, SHUT_WR);
      flow.shutDown = true;
      closeIfDone(pair);
      return;
    }
    Segment& front = flow.out.front();
    size_t count = front.bytes.size();
    if (flow.rule && !flow.fired) {
      count = std::min<size_t>(count, static_cast<size_t>(flow.rule->atByte - flow.sent));
    }
    if (flow.mode == Flow::Mode::dripping || flow.mode == Flow::Mode::segmenting) count = 1;
    const ssize_t wrote = ::send(flow.to, front.bytes.data(), count, MSG_NOSIGNAL);
    if (wrote < 0) {
      if (errno == EAGAIN || errno == EINTR) return;
      resetPair(pair);
      return;
    }
    flow.sent += wrote;
    front.bytes.erase(0, static_cast<size_t>(wrote));
    if (front.bytes.empty()) flow.out.pop_front();
    if (flow.slowUntil > 0 && flow.sent >= flow.slowUntil) {
      flow.mode = Flow::Mode::normal;
    } else if (flow.mode == Flow::Mode::dripping) {
      flow.nextByte = Clock::now() + std::chrono::milliseconds(flow.rule->milliseconds);
    }
    if (flow.rule && !flow.fired && flow.sent >= flow.rule->atByte) fire(pair, flow);
  }

  void fire(Pair& pair, Flow& flow) {
    flow.fired = true;
    fired_.fetch_add(1);
    switch (flow.rule->action) {
    case FaultRelay::Action::reset:
      resetPair(pair);
      break;
    case FaultRelay::Action::close:
      closeQuietly(pair.up.from);
      closeQuietly(pair.down.from);
      pair.dead = true;
      break;
    case FaultRelay::Action::truncate:
      ::shutdown(flow.to, SHUT_WR);
      flow.shutDown = true;
      flow.out.clear();
      flow.mode = Flow::Mode::discarding;
      if (flow.sourceEnded) finishDiscard(pair, flow);
      break;
    case FaultRelay::Action::stall:
      flow.mode = Flow::Mode::stalled;
      break;
    case FaultRelay::Action::drip:
      flow.mode = Flow::Mode::dripping;
      if (flow.rule->bytes > 0) flow.slowUntil = flow.sent + flow.rule->bytes;
      break;
    case FaultRelay::Action::segments: {
      int on = 1;
      setsockopt(flow.to, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      flow.mode = Flow::Mode::segmenting;
      if (flow.rule->bytes > 0) flow.slowUntil = flow.sent + flow.rule->bytes;
      break;
    }
    case FaultRelay::Action::delayReply:
    case FaultRelay::Action::injectAfterReply:
    case FaultRelay::Action::resetRandomly:
      break;
    }
  }

  void finishDiscard(Pair& pair, Flow& flow) {
    flow.out.clear();
    flow.mode = Flow::Mode::normal;
    closeIfDone(pair);
  }

  void closeIfDone(Pair& pair) {
    const auto ended = [](const Flow& f) { return f.sourceEnded && f.out.empty() && f.shutDown; };
    if (pair.dead || !ended(pair.up) || !ended(pair.down)) return;
    ::close(pair.up.from);
    ::close(pair.down.from);
    pair.dead = true;
  }

  void resetPair(Pair& pair) {
    if (pair.dead) return;
    closeWithReset(pair.up.from);
    closeWithReset(pair.down.from);
    pair.dead = true;
  }

  State& state_;
  const std::vector<FaultRelay::Rule>& rules_;
  const std::string& serverHost_;
  int serverPort_;
  bool blind_;
  std::atomic<int>& connections_;
  std::atomic<int>& fired_;
  std::optional<std::mt19937_64> random_;
};

void FaultRelay::run() {
  Engine engine(*state_, rules_, serverHost_, serverPort_, blind_, dataConnections_, faultsFired_);
  while (!stopping_)
    engine.turn();
}

} // namespace kivo::test
