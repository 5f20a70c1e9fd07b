// Helpers of the wire tests: a receiver that records the Ftp object's events as text, and a
// loop runner for event-driven operation.
#pragma once

#include <kivoftp/EventLoop.h>
#include <kivoftp/FtpEvents.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace kivo::test {

/// Records Error, Progress and Progress64 in order ("Progress 33 0 200 ok\r\n 0 0"); State
/// events are counted apart because their number depends on the transport.
class EventLog : public FtpEvents {
public:
  void Error(int32_t number, const std::string& description) override {
    events.push_back("Error " + std::to_string(number) + " " + description);
    if (onError) onError(number);
  }
  void Progress(int32_t ftpCmd, int32_t status, const std::string& reply, int32_t count,
                int32_t size) override {
    events.push_back("Progress " + std::to_string(ftpCmd) + " " + std::to_string(status) + " " +
                     reply + " " + std::to_string(count) + " " + std::to_string(size));
    if (onProgress) onProgress(ftpCmd, status);
  }
  void Progress64(int32_t ftpCmd, int32_t status, const std::string& reply, int32_t countLow,
                  int32_t countHigh, int32_t sizeLow, int32_t sizeHigh) override {
    events.push_back("Progress64 " + std::to_string(ftpCmd) + " " + std::to_string(status) + " " +
                     reply + " " + std::to_string(countLow) + " " + std::to_string(countHigh) +
                     " " + std::to_string(sizeLow) + " " + std::to_string(sizeHigh));
  }
  void State() override { ++stateChanges; }

  /// Progress followed by Progress64 for a reply, as the object fires them.
  static std::vector<std::string> replyPair(int32_t ftpCmd, int32_t status,
                                            const std::string& reply) {
    const std::string head = std::to_string(ftpCmd) + " " + std::to_string(status) + " " + reply;
    return {"Progress " + head + " 0 0", "Progress64 " + head + " 0 0 0 0"};
  }

  std::vector<std::string> events;
  int stateChanges = 0;
  std::function<void(int32_t ftpCmd, int32_t status)> onProgress;
  std::function<void(int32_t number)> onError;
};

/// Runs the thread's EventLoop until done() holds; false when timeout passes first.
inline bool runUntil(const std::function<bool()>& done,
                     std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    EventLoop::current().runOnce(20);
  }
  return true;
}

/// Concatenates event lists.
inline std::vector<std::string> concat(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& part : parts)
    all.insert(all.end(), part.begin(), part.end());
  return all;
}

} // namespace kivo::test
