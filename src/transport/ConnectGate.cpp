#include "transport/ConnectGate.h"

#include <algorithm>
#include <deque>
#include <unordered_map>
#include <utility>

namespace kivo::transport {

struct ConnectGate::State {
  struct Line {
    uint32_t held = 0;
    std::deque<Pass*> waiting;
  };

  explicit State(EventLoop& eventLoop) : loop(eventLoop) {}

  // Lets the passes at the head of the line through while there is room for them; each one's
  // admit runs at a later turn, so no caller is re-entered from inside another's release.
  void admitWaiting(const std::string& key) {
    auto found = lines.find(key);
    if (found == lines.end()) return;
    Line& line = found->second;
    while (!line.waiting.empty() && line.held < line.waiting.front()->limit_) {
      Pass* pass = line.waiting.front();
      line.waiting.pop_front();
      pass->admitted_ = true;
      ++line.held;
      loop.post([alive = std::weak_ptr<bool>(pass->alive_), admit = pass->admit_] {
        if (alive.lock()) admit();
      });
    }
    if (line.held == 0 && line.waiting.empty()) lines.erase(found);
  }

  void leave(Pass* pass) {
    auto found = lines.find(pass->key_);
    if (found == lines.end()) return;
    Line& line = found->second;
    if (pass->admitted_) {
      --line.held;
    } else {
      auto it = std::find(line.waiting.begin(), line.waiting.end(), pass);
      if (it != line.waiting.end()) line.waiting.erase(it);
    }
    admitWaiting(pass->key_);
  }

  EventLoop& loop;
  std::unordered_map<std::string, Line> lines;
};

ConnectGate::Pass::Pass(std::weak_ptr<State> gate, std::string key, uint32_t limit)
    : gate_(std::move(gate)), key_(std::move(key)), limit_(std::max<uint32_t>(limit, 1)) {}

ConnectGate::Pass::~Pass() {
  alive_.reset();
  if (const std::shared_ptr<State> gate = gate_.lock()) gate->leave(this);
}

ConnectGate::ConnectGate(EventLoop& loop) : state_(std::make_shared<State>(loop)) {}

ConnectGate::~ConnectGate() = default;

std::unique_ptr<ConnectGate::Pass> ConnectGate::enter(const std::string& key, uint32_t limit,
                                                      std::function<void()> admit) {
  std::unique_ptr<Pass> pass(new Pass(state_, key, limit));
  State::Line& line = state_->lines[key];
  if (line.waiting.empty() && line.held < pass->limit_) {
    pass->admitted_ = true;
    ++line.held;
  } else {
    pass->admit_ = std::move(admit);
    line.waiting.push_back(pass.get());
  }
  return pass;
}

uint32_t ConnectGate::holding(const std::string& key) const {
  auto found = state_->lines.find(key);
  return found == state_->lines.end() ? 0 : found->second.held;
}

} // namespace kivo::transport
