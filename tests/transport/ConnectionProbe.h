// ConnectionProbe: records what a SecureTcp connection raises, and runs the thread's loop
// until a condition holds (bounded, so a missing event fails the test instead of hanging).
#pragma once

#include "transport/SecureTcp.h"

#include <kivoftp/EventLoop.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace kivo::testing {

class ConnectionProbe : public transport::SecureTcpEvents {
public:
  explicit ConnectionProbe(transport::SecureTcp& connection) : connection_(connection) {
    connection_.setEvents(this);
  }
  ~ConnectionProbe() override { connection_.setEvents(nullptr); }

  void onState() override { states.push_back(connection_.State()); }
  void onError(int32_t number, const std::string& description) override {
    errors.push_back(number);
    descriptions.push_back(description);
  }
  void onReceive() override {
    ++receives;
    if (whenReceive) whenReceive();
  }
  void onSend() override {
    ++sends;
    if (whenSend) whenSend();
  }

  /// Runs the loop until done() holds; false after 5 s.
  static bool runUntil(const std::function<bool()>& done) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      EventLoop::current().runOnce(20);
    }
    return true;
  }

  std::vector<int32_t> states;
  std::vector<int32_t> errors;
  std::vector<std::string> descriptions;
  int receives = 0;
  int sends = 0;
  std::function<void()> whenReceive;
  std::function<void()> whenSend;

private:
  transport::SecureTcp& connection_;
};

} // namespace kivo::testing
