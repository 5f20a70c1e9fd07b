// Session: the Ftp object a Client drives, the events it keeps of each step, and the
// awaitables through which every call runs its steps, blocking or on the loop.
#pragma once

#include <kivoftp/Client.h>
#include <kivoftp/EventLoop.h>
#include <kivoftp/Ftp.h>
#include <kivoftp/FtpEvents.h>

#include <chrono>
#include <coroutine>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

namespace kivo::client {

struct Session : FtpEvents {
  explicit Session(ClientOptions opts);
  ~Session() override;

  /// Applies the options to the Ftp object (before each connect).
  Status configure();
  /// The failure of a step with the events kept of it.
  kivo::Error error(Status status, std::string_view path) const;
  /// A call refused before any step ran.
  kivo::Error refusal(ErrorConstants code, std::string text, std::string_view path) const;

  /// Starts a step in blocking or event-driven operation, with fresh records.
  Status startStep(bool blocking, const std::function<Status()>& start);
  /// A step refused because another coroutine waits on the session.
  Status reportBlocked();
  /// The step's status once it has ended: an Error event fails it too.
  Status settle(Status status) const;
  /// Resumes the waiting coroutine once the Ftp object is idle (checked at the next turn).
  void wake();
  void check();

  // FtpEvents.
  void Error(int32_t number, const std::string& description) override;
  void Progress(int32_t ftpCmd, int32_t status, const std::string& reply, int32_t count,
                int32_t size) override;
  void Progress64(int32_t ftpCmd, int32_t status, const std::string& reply, int32_t countLow,
                  int32_t countHigh, int32_t sizeLow, int32_t sizeHigh) override;
  void State() override;
  void Authenticate(const std::shared_ptr<kivo::Certificate>& remoteCertificate, bool trustedRoot,
                    bool validDate, bool validSignature, bool* valid) override;

  ClientOptions options;
  EventLoop* loop;
  Ftp ftp;
  uint32_t cookie = 0;
  bool loggedIn = false;
  /// "TYPE I" was sent in this login (SIZE of vsftpd wants binary mode).
  bool binarySent = false;
  /// The listing facts were chosen ("OPTS MLST") in this login.
  bool factsChosen = false;

  // Records of the running step.
  int32_t errorNumber = 0;
  std::string errorText;
  std::string lastReply;

  // The running transfer.
  const TransferOptions* transfer = nullptr;
  std::chrono::steady_clock::time_point transferStart;
  int64_t transferred = 0;
  bool transferring = false;
  /// A sync runs: a stop request aborts it as it aborts a transfer.
  bool syncing = false;

  /// The coroutine waiting for the running step (none in blocking operation).
  std::coroutine_handle<> waiting;
  bool checkPosted = false;
  /// The last step was refused by reportBlocked: error() says so instead of the records.
  mutable bool refusedStep = false;
  /// Posted tasks and awaitables find the session through this, and nothing once it is gone.
  std::shared_ptr<Session*> self;
};

/// Awaits one step: a call of the Ftp object that starts an operation. Blocking, the call
/// itself waits and the awaitable never suspends.
struct Step {
  Session& session;
  bool blocking;
  std::function<Status()> start;
  Status status = 0;
  std::weak_ptr<Session*> owner;
  std::coroutine_handle<> handle;

  Step(Session& s, bool b, std::function<Status()> f)
      : session(s), blocking(b), start(std::move(f)), owner(s.self) {}
  Step(const Step&) = delete;
  Step& operator=(const Step&) = delete;
  ~Step();

  bool await_ready();
  bool await_suspend(std::coroutine_handle<> awaiter);
  Status await_resume();
};

/// Awaits a pause between two attempts: blocking, the loop runs until it is over.
struct Pause {
  EventLoop& loop;
  bool blocking;
  std::chrono::milliseconds delay;
  uint32_t timer = 0;
  bool fired = false;
  std::coroutine_handle<> handle;
  /// The task that resumes the coroutine finds the awaitable through this.
  std::shared_ptr<Pause*> self;

  Pause(EventLoop& l, bool b, std::chrono::milliseconds d)
      : loop(l), blocking(b), delay(d), self(std::make_shared<Pause*>(this)) {}
  Pause(const Pause&) = delete;
  Pause& operator=(const Pause&) = delete;
  ~Pause();

  bool await_ready();
  void await_suspend(std::coroutine_handle<> awaiter);
  void await_resume() {}
};

/// While it lives, a stop request on token aborts the session's transfer or sync (posted to its
/// loop, so that a request from any thread reaches the Ftp object on its own thread).
class AbortOnStop {
public:
  AbortOnStop(Session& session, const std::stop_token& token);

private:
  struct Request {
    EventLoop* loop;
    std::weak_ptr<Session*> owner;
    void operator()() const;
  };
  std::optional<std::stop_callback<Request>> callback_;
};

} // namespace kivo::client

namespace kivo {

/// The session behind a Client (hidden from the shared library's interface).
struct Client::Impl : client::Session {
  using client::Session::Session;
};

} // namespace kivo
