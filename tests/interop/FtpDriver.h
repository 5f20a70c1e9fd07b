// Drives an Ftp object in either engine for the interop tests: blocking calls return their
// result; event-driven calls (TimeOut 0) run the thread's event loop until the operation's
// final Progress, an Error event or the closing of the connection.
#pragma once

#include "support/ServerFixtures.h"

#include <kivoftp/kivoftp.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace kivo::test {

enum class Engine { Blocking, EventDriven };

inline const char* engineName(Engine engine) {
  return engine == Engine::Blocking ? "Blocking" : "EventDriven";
}

/// The Ftp object under test with the events it raised.
class FtpDriver : public FtpEvents {
public:
  /// A reply of this command with a final status ends an event-driven operation.
  struct ProgressEvent {
    int32_t command;
    int32_t status;
    std::string reply;
  };
  struct ErrorEvent {
    int32_t number;
    std::string description;
  };

  explicit FtpDriver(Engine engine) : engine_(engine) {
    ftp.Advise(this, &cookie_);
    if (engine == Engine::EventDriven) ftp.put_TimeOut(0);
  }
  ~FtpDriver() override { ftp.Unadvise(cookie_); }

  /// Logs in to the endpoint; in event-driven mode waits for the logged-in reply.
  Status login(const FtpEndpoint& endpoint) {
    return login(endpoint.host, endpoint.user, endpoint.password, endpoint.port);
  }
  Status login(const std::string& host, const std::string& user, const std::string& password,
               int32_t port) {
    return run([&] { return ftp.Login(host, user, password, "", port); },
               [](const ProgressEvent& p) {
                 const bool loggedIn = p.reply.size() > 2 && p.reply.rfind("23", 0) == 0 &&
                                       p.reply[2] >= '0' && p.reply[2] <= '2';
                 return p.status != ftpInProgress && loggedIn;
               });
  }

  /// Runs a method whose operation ends with a final Progress of one of the command codes.
  Status run(const std::function<Status()>& start, std::vector<int32_t> finalCommands) {
    return run(start, [finalCommands](const ProgressEvent& p) {
      return p.status != ftpInProgress && std::find(finalCommands.begin(), finalCommands.end(),
                                                    p.command) != finalCommands.end();
    });
  }

  /// Sends QUIT and, in event-driven mode, runs the loop until the server has closed.
  void logout() {
    ftp.Logout();
    if (engine_ == Engine::EventDriven) {
      pumpUntil([&] { return state() == tcpClosed; }, 5000);
    }
  }

  int32_t state() const {
    int32_t value = -1;
    ftp.get_State(&value);
    return value;
  }

  /// Runs the event loop until done() holds or timeoutMs passes; false on time-out.
  bool pumpUntil(const std::function<bool()>& done, int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      EventLoop::current().runOnce(50);
    }
    return true;
  }

  void Progress(int32_t command, int32_t status, const std::string& reply, int32_t,
                int32_t) override {
    progress.push_back({command, status, reply});
    if (finalReply_ && finalReply_(progress.back())) finished_ = true;
  }
  void Error(int32_t number, const std::string& description) override {
    errors.push_back({number, description});
    finished_ = true;
  }
  void State() override {
    if (state() == tcpClosed) finished_ = true;
  }

  Ftp ftp;
  std::vector<ProgressEvent> progress;
  std::vector<ErrorEvent> errors;

  /// The thread's error record and every Error event so far, for a failed assertion's message.
  std::string failureText() const {
    ErrorInfo error;
    std::string text = GetErrorInfo(&error) ? error.description : "(no error record)";
    for (const auto& event : errors)
      text += " | event " + event.description;
    return text;
  }

private:
  Status run(const std::function<Status()>& start,
             std::function<bool(const ProgressEvent&)> finalReply) {
    errors.clear();
    progress.clear();
    finished_ = false;
    finalReply_ = std::move(finalReply);
    Status status = start();
    if (engine_ == Engine::Blocking || failed(status)) return status;
    if (!pumpUntil([&] { return finished_; }, 15000)) return makeError(mrTimeout);
    if (!errors.empty()) return makeError(static_cast<uint32_t>(errors.back().number));
    if (!progress.empty() && progress.back().status == ftpError) return makeError(mrProtocol);
    return state() == tcpClosed ? makeError(mrNotConnected) : 0;
  }

  Engine engine_;
  uint32_t cookie_ = 0;
  bool finished_ = false;
  std::function<bool(const ProgressEvent&)> finalReply_;
};

} // namespace kivo::test
