// Wire tests that run in both engines: the fixture switches to event-driven operation for the
// EventDriven parameter, and perform() runs a method to its end either way.
#pragma once

#include "support/ScriptedDataFixture.h"

#include <kivoftp/EventLoop.h>

#include <algorithm>
#include <functional>
#include <string>
#include <tuple>

namespace kivo::test {

enum class Engine { Blocking, EventDriven };

inline std::string engineName(const testing::TestParamInfo<Engine>& info) {
  return info.param == Engine::Blocking ? "Blocking" : "EventDriven";
}

/// The engine of a parameter: the parameter itself, or the first of a tuple.
inline Engine engineOf(Engine engine) {
  return engine;
}
template <typename Case> Engine engineOf(const std::tuple<Engine, Case>& param) {
  return std::get<0>(param);
}

/// Param: the Engine, or a tuple of the Engine and a case of the test's own (see EnginesAnd).
template <typename Param>
class EngineFixture : public TransferWire, public testing::WithParamInterface<Param> {
protected:
  using TransferWire::TransferWire;

  bool eventDriven() const { return engineOf(this->GetParam()) == Engine::EventDriven; }

  /// Logs in (blocking), then switches to the engine under test.
  void startInEngine() {
    startLoggedIn();
    if (eventDriven()) goEventDriven();
  }

  /// Logs in again (blocking) on the server's next connection (acceptNext() in the script),
  /// then goes back to the engine under test.
  void loginAgain() {
    ASSERT_EQ(ftp.put_TimeOut(30000), 0u);
    ASSERT_EQ(ftp.Login(serverHost, "u", "p", "", server.port()), 0u);
    if (eventDriven()) goEventDriven();
  }

  /// Sets how long the engine under test waits for a silent server.
  void waitAtMost(int32_t milliseconds) {
    if (eventDriven()) {
      ASSERT_EQ(ftp.put_ReplyTimeOut(milliseconds), 0u);
    } else {
      ASSERT_EQ(ftp.put_TimeOut(milliseconds), 0u);
    }
  }

  /// True once no operation is in flight.
  bool idle() {
    bool busy = true;
    ftp.get_Busy(&busy);
    return !busy;
  }

  /// Runs a method to its end. Blocking: its result. Event-driven: its result when it fails
  /// at once, else, once it is over, the first Error event it raised as a status (0 when
  /// none).
  Status perform(const std::function<Status()>& method,
                 std::chrono::milliseconds limit = std::chrono::milliseconds(8000)) {
    const size_t before = log.events.size();
    const Status status = method();
    if (!eventDriven() || failed(status)) return status;
    runUntil([&] { return idle(); }, limit);
    for (size_t i = before; i < log.events.size(); ++i)
      if (log.events[i].rfind("Error ", 0) == 0)
        return makeError(static_cast<uint32_t>(std::stoul(log.events[i].substr(6))));
    return 0;
  }

  /// Retrieve of name into text(), run to its end with perform().
  Status retrieve(const std::string& name) {
    text_.clear();
    return perform([&] {
      result_ = Variant::ref(text_);
      return ftp.Retrieve(name, &result_);
    });
  }
  const std::string& text() const { return text_; }

  /// The number of Error events with code.
  size_t errorsWithCode(int32_t code) const {
    const std::string head = "Error " + std::to_string(code) + " ";
    return static_cast<size_t>(std::count_if(log.events.begin(), log.events.end(),
                                             [&](const auto& e) { return e.rfind(head, 0) == 0; }));
  }

private:
  std::string text_;
  Variant result_;
};

using BothEngines = EngineFixture<Engine>;

/// Both engines with each case of a table: the case is caseUnderTest().
template <typename Case> class EnginesAnd : public EngineFixture<std::tuple<Engine, Case>> {
protected:
  const Case& caseUnderTest() const { return std::get<1>(this->GetParam()); }
};

/// Test names "Blocking<name>" and "EventDriven<name>" for cases with a name field.
template <typename Case>
std::string engineAndCaseName(const testing::TestParamInfo<std::tuple<Engine, Case>>& info) {
  return std::string(std::get<0>(info.param) == Engine::Blocking ? "Blocking" : "EventDriven") +
         std::get<1>(info.param).name;
}

} // namespace kivo::test
