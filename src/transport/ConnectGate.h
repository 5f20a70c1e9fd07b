// ConnectGate: how many connections of one EventLoop to the same server may be opening at once
// (connecting, and waiting for the server's first word). A connection past the limit waits in
// line and is let through, in the order of asking, as earlier ones finish opening, so that a
// burst never floods a server's accept queue. Each loop has its own gate (connectGate); it
// counts places and knows nothing of what the connections carry.
#pragma once

#include <kivoftp/EventLoop.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace kivo::transport {

class ConnectGate {
  struct State;

public:
  /// One connection's place: admitted, or waiting in line. Letting it go (when the connection
  /// has opened or given up) frees the place for the next in line, or leaves the line.
  class Pass {
  public:
    ~Pass();
    Pass(const Pass&) = delete;
    Pass& operator=(const Pass&) = delete;
    /// The connection may go ahead.
    bool admitted() const { return admitted_; }

  private:
    friend class ConnectGate;
    friend struct ConnectGate::State;
    Pass(std::weak_ptr<State> gate, std::string key, uint32_t limit);

    std::weak_ptr<State> gate_;
    std::string key_;
    uint32_t limit_;
    bool admitted_ = false;
    std::function<void()> admit_;
    /// Cleared when the pass goes, so a posted admission does not call into a dead owner.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  };

  explicit ConnectGate(EventLoop& loop);
  ~ConnectGate();
  ConnectGate(const ConnectGate&) = delete;
  ConnectGate& operator=(const ConnectGate&) = delete;

  /// Asks for a place among the connections to key (the server as its users name it) while
  /// at most limit (at least 1) hold one. With room the pass is admitted at once and admit is
  /// never called; otherwise admit runs at a later turn of the loop, once the pass's turn has
  /// come (unless the pass is gone by then).
  std::unique_ptr<Pass> enter(const std::string& key, uint32_t limit, std::function<void()> admit);

  /// Places held for key now (for tests and benchmarks).
  uint32_t holding(const std::string& key) const;

private:
  std::shared_ptr<State> state_;
};

/// The gate of loop, made at its first use and gone with the loop.
ConnectGate& connectGate(EventLoop& loop);

} // namespace kivo::transport
