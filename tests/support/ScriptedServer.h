// ScriptedServer: an in-process FTP server on 127.0.0.1 (or ::1) that plays a script on real
// sockets. Build the script, start() it, drive the client, then verify() (the destructor verifies
// too). A line that does not match its expect() step fails the test with the step's number
// and ends the script. Every line received is recorded.
//
//   ScriptedServer server;
//   server.reply("220 hi").expect("USER u").reply("331 pw").expect("PASS p").reply("230 ok");
//   server.start();
//   ftp.Login("127.0.0.1", "u", "p", "", server.port());
//
// Other steps (data connections) plug in through step(): a step gets the ScriptContext and
// returns an empty string on success or the failure text.
//
// TLS: secureWith() gives the server a certificate; startTls() runs the server handshake on the
// control connection (after "234" for explicit TLS, or as the first step for implicit TLS),
// and the lines that follow travel under TLS until endTls() (after "CCC").
#pragma once

#include "support/ScriptTls.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kivo::test {

/// What a step can use: the control connection and the line reader.
class ScriptContext {
public:
  /// Descriptor of the current control connection (-1 before the first accept).
  int control() const { return control_; }
  /// Reads one line of the control connection (CR LF removed); false on time-out or close.
  bool readLine(std::string* line, std::chrono::milliseconds timeout);
  /// True when the last line read ended with CR LF (not a bare LF).
  bool lastLineEndedWithCrLf() const { return lastCrLf_; }
  /// Sends every byte on the control connection; false when the peer is gone.
  bool sendAll(const std::string& bytes);
  /// Sends all bytes on any socket.
  static bool sendAll(int socket, const std::string& bytes);
  /// True once the server is being torn down: long steps should return.
  bool stopping() const { return stopping_.load(); }
  /// The control connection's TLS (nullptr while it is in the clear).
  ScriptTlsConnection* tls() const { return tls_.get(); }

private:
  friend class ScriptedServer;
  bool receiveMore(std::chrono::steady_clock::time_point deadline);

  int control_ = -1;
  std::unique_ptr<ScriptTlsConnection> tls_;
  std::string buffered_;
  bool lastCrLf_ = false;
  std::atomic<bool> stopping_{false};
  std::function<void(const std::string&)> record_;
};

class ScriptedServer {
public:
  using Step = std::function<std::string(ScriptContext&)>;

  ScriptedServer();
  /// A server on another loopback address (numeric, such as "::1").
  explicit ScriptedServer(const std::string& bindAddress);
  /// A server for further sessions of the same client: it accepts from beside's listening
  /// socket (the same port). Start it once beside has accepted the connection before.
  explicit ScriptedServer(const ScriptedServer* beside);
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  /// The listening port of the control connection.
  int port() const { return port_; }

  /// Sends text followed by CR LF.
  ScriptedServer& reply(const std::string& line);
  /// Sends bytes exactly as given.
  ScriptedServer& raw(const std::string& bytes);
  /// Reads one line; it must equal line and end with CR LF.
  ScriptedServer& expect(const std::string& line);
  /// No line arrives within timeout (the client holds a command back).
  ScriptedServer& expectNothingFor(std::chrono::milliseconds timeout);
  /// Waits (up to the step time-out) until condition holds: something the client did, told by
  /// the test (the condition runs on the server's thread, so what it reads must be atomic).
  ScriptedServer& waitFor(const std::string& name, std::function<bool()> condition);
  /// Closes the control connection.
  ScriptedServer& close();
  /// Resets the control connection (RST, no FIN before it).
  ScriptedServer& reset();
  /// Waits until the client closes the control connection; a line received first fails.
  ScriptedServer& expectClose();
  /// Accepts the next control connection (the first one is accepted before step 1).
  ScriptedServer& acceptNext();
  /// A custom step, named for failure messages.
  ScriptedServer& step(const std::string& name, Step step);

  /// The certificate (and client certificate demands) of the TLS steps.
  void secureWith(std::shared_ptr<ScriptTls> tls) { tls_ = std::move(tls); }
  /// Runs the server handshake on the control connection; the conversation goes on under TLS.
  ScriptedServer& startTls();
  /// The client refuses the handshake (or the server refuses the client): the step passes
  /// when the handshake fails.
  ScriptedServer& refusedTls();
  /// Sends close_notify, waits for the client's, and goes on in the clear.
  ScriptedServer& endTls();

  /// How long a reading step waits (default 5000 ms).
  void setStepTimeout(std::chrono::milliseconds timeout) { stepTimeout_ = timeout; }
  std::chrono::milliseconds stepTimeout() const { return stepTimeout_; }

  /// Runs the script on the server's thread.
  void start();
  /// Waits (up to the step time-out beyond the last step) for the script to end and reports
  /// every failure as a test failure. After the script the connection stays open until the
  /// client closes it (then the server closes its side too) or the server is destroyed.
  void verify();
  /// True when the script has run to its end without failure.
  bool finished() const { return finished_.load(); }

  /// Every line received on the control connections, without CR LF, in order.
  std::vector<std::string> received() const;
  /// A further connection is waiting to be accepted now.
  bool connectionPending() const;

private:
  struct NamedStep {
    std::string name;
    Step run;
  };
  void run();
  bool acceptControl();
  void fail(const std::string& text);
  void record(const std::string& line);

  int listener_ = -1;
  int port_ = 0;
  std::shared_ptr<ScriptTls> tls_;
  std::vector<NamedStep> steps_;
  std::chrono::milliseconds stepTimeout_{5000};
  ScriptContext context_;
  std::thread thread_;
  std::atomic<bool> finished_{false};
  std::atomic<bool> done_{false};
  bool verified_ = false;
  mutable std::mutex mutex_;
  std::vector<std::string> received_;
  std::vector<std::string> failures_;
};

} // namespace kivo::test
