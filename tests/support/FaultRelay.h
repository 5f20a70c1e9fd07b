// FaultRelay: a TCP relay between a client and a real FTP server on the loopback, on a thread
// of its own, that injects faults by rule. The client logs in to the relay's port instead of
// the server's.
//
// In the clear the relay reads the control connection: it rewrites the server's passive
// replies (227, 229) and the client's PORT and EPRT so that every data connection runs through
// it as well, and it can hold back or extend a reply by its code. Under TLS it cannot read the
// control connection; made blind with mirrorPassivePorts(), it relays the bytes as they are and
// mirrors the server's passive ports instead: the server listens on mirrorHost (127.0.0.2) and
// names 127.0.0.1 in its passive replies, and the relay listens on the same ports of 127.0.0.1 and
// relays each to the server's. Active data connections bypass a blind relay.
//
//   FaultRelay relay(server.endpoint().host, server.endpoint().port);
//   relay.add({.link = FaultRelay::Link::data, .direction = FaultRelay::Direction::toServer,
//              .atByte = 100000, .action = FaultRelay::Action::reset});
//   ASSERT_TRUE(relay.start()) << relay.error();
//   ftp.Login("127.0.0.1", user, password, "", relay.port());
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace kivo::test {

class FaultRelay {
public:
  enum class Link { control, data };
  enum class Direction { toServer, toClient };
  enum class Action {
    reset,      ///< at the byte, both sides get a reset (RST)
    close,      ///< at the byte, both sides are closed (FIN), whatever is still in flight
    truncate,   ///< at the byte, the receiver gets a clean FIN; the sender's further bytes vanish
    stall,      ///< from the byte on, nothing more moves in that direction
    drip,       ///< from the byte on, one byte per `milliseconds`
    segments,   ///< from the byte on, one byte per TCP segment
    delayReply, ///< (control, clear) a reply with `replyCode` comes `milliseconds` late
    injectAfterReply, ///< (control, clear) `text` follows the reply with `replyCode` at once
    /// `percent` of the connections (each on its own) get a reset at a random byte from 1 to
    /// `atByte` in a random direction; `seed` (0: a random one) makes the draw repeatable
    resetRandomly,
  };
  /// One fault. The byte is counted from the start of the connection in that direction.
  struct Rule {
    Link link = Link::data;
    /// The data connection it applies to, in the order they were made (1 = the first); 0 = each.
    int connection = 1;
    Direction direction = Direction::toClient;
    int64_t atByte = 0;
    Action action = Action::reset;
    int replyCode = 0;
    int milliseconds = 100;
    /// drip, segments: over this many bytes, then at full speed again (0: to the end).
    int64_t bytes = 0;
    std::string text;
    /// resetRandomly: the share of connections reset, in percent.
    double percent = 0;
    /// resetRandomly: the seed of the draw (0: a random one).
    uint64_t seed = 0;
  };

  FaultRelay(std::string serverHost, int serverPort);
  /// A relay whose server is named when it starts.
  FaultRelay();
  ~FaultRelay();
  FaultRelay(const FaultRelay&) = delete;
  FaultRelay& operator=(const FaultRelay&) = delete;

  /// Rules are added before start().
  void add(Rule rule);
  /// Makes the relay blind (TLS): it relays the bytes unread, and the server's data
  /// connections by passive ports that it mirrors. Holds count ports of 127.0.0.1 at once and
  /// returns the first (0 when no run of free ports was found): the server is to listen on
  /// mirrorHost and take its passive ports from this range.
  int mirrorPassivePorts(int count);
  /// Listens on 127.0.0.1; false with error() when it cannot.
  bool start();
  bool start(std::string serverHost, int serverPort);
  void stop();
  const std::string& error() const { return error_; }
  int port() const { return port_; }

  /// Data connections made through the relay so far.
  int dataConnections() const { return dataConnections_.load(); }
  /// Faults that have fired so far.
  int faultsFired() const { return faultsFired_.load(); }

  /// Where a blind relay's server listens.
  static constexpr const char* mirrorHost = "127.0.0.2";

private:
  struct State;
  class Engine;
  void run();

  std::string serverHost_;
  int serverPort_ = 0;
  std::vector<Rule> rules_;
  bool blind_ = false;
  int port_ = 0;
  std::string error_;
  std::unique_ptr<State> state_;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> dataConnections_{0};
  std::atomic<int> faultsFired_{0};
};

} // namespace kivo::test
