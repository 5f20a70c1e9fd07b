// Fixture of the wire tests: a scripted server, an Ftp object with an event log, and the
// usual login exchange.
#pragma once

#include "support/ScriptedServer.h"
#include "support/WireEvents.h"

#include <kivoftp/Constants.h>
#include <kivoftp/Ftp.h>
#include <kivoftp/Status.h>

#include <gtest/gtest.h>

#include <string>

namespace kivo::test {

class WireSession : public ::testing::Test {
protected:
  WireSession() = default;
  /// The scripted server listens on that loopback address (numeric, such as "::1").
  explicit WireSession(const std::string& serverAddress)
      : server(serverAddress), serverHost(serverAddress) {}

  void SetUp() override {
    ASSERT_EQ(ftp.Advise(&log, &cookie), 0u);
    ClearErrorInfo();
  }

  /// The server side of "USER u" / "PASS p".
  ScriptedServer& scriptLogin() {
    return server.reply("220 ready")
        .expect("USER u")
        .reply("331 pw")
        .expect("PASS p")
        .reply("230 in");
  }

  /// Starts the script and logs in (blocking); clears the events of the login.
  void startLoggedIn() {
    server.start();
    ASSERT_EQ(ftp.Login(serverHost, "u", "p", "", server.port()), 0u);
    log.events.clear();
  }

  /// Switches to event-driven operation.
  void goEventDriven() { ASSERT_EQ(ftp.put_TimeOut(0), 0u); }

  /// Runs the loop until n events are logged.
  bool waitForEvents(size_t n) {
    return runUntil([&] { return log.events.size() >= n; });
  }

  ScriptedServer server;
  /// The address the server listens on, as Login is given it.
  std::string serverHost = "127.0.0.1";
  Ftp ftp;
  EventLog log;
  uint32_t cookie = 0;
};

} // namespace kivo::test
