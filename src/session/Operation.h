// Operation: one exchange with the server (a login, a command, a transfer, ...). It owns its
// state and data, queues its commands through the session's pipeline and is given the replies
// to them. It ends once, with an Outcome; a blocking method waits until waitOver() holds.
#pragma once

#include "session/Outcome.h"
#include "session/Reply.h"

#include <kivoftp/Status.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>

namespace kivo::session {

class Session;

class Operation : public std::enable_shared_from_this<Operation> {
public:
  using Clock = std::chrono::steady_clock;

  /// blocking: the operation runs inside a blocking method (it ends that method's wait).
  Operation(Session& session, bool blocking);
  virtual ~Operation();
  Operation(const Operation&) = delete;
  Operation& operator=(const Operation&) = delete;

  /// Queues and sends the first commands; may end the operation at once.
  virtual void start() = 0;
  /// A reply to one of this operation's commands; answered is the code of that command, and
  /// the reply's code is already normalised for it.
  virtual void onReply(const Reply& reply, int32_t answered) = 0;
  /// The reply to a keepalive NOOP the operation sent (Pipeline::sendKeepalive).
  virtual void onKeepaliveReply(const Reply& reply) { (void)reply; }
  /// The control connection is gone (closed by the server, failed, or replaced).
  virtual void onControlLost(Outcome why) { finish(std::move(why)); }
  /// The control connection has become connected (and secured, when it is secured from the
  /// start).
  virtual void onControlConnected() {}
  /// Nothing happened for the time-out; the outcome is mrTimeout.
  virtual void onTimeout(Outcome why) { finish(std::move(why)); }

  bool ended() const { return ended_; }
  /// A blocking method returns when this holds: by default once the operation has ended.
  virtual bool waitOver() const { return ended_; }
  /// What a blocking method returns.
  virtual Status result() const { return outcome_.status; }
  const Outcome& outcome() const { return outcome_; }
  bool blocking() const { return blocking_; }
  /// The session has started it: an operation called while another one runs waits until the
  /// ones before it have ended.
  bool started() const { return started_; }
  void markStarted() { started_ = true; }

  /// How long the operation may go on without a sign of the server (or in all, with total),
  /// kept by the session: the time-out of a blocking wait, or ReplyTimeOut in event-driven
  /// operation. While whileWaiting holds, only time in which something is owed by the server
  /// counts.
  struct TimeLimit {
    int32_t milliseconds = -1; ///< negative: none
    bool total = false;
    bool whileWaiting = false;
    Clock::time_point from;
  };
  TimeLimit timeLimit;
  /// The timer that ends the operation at its limit (kept by the session).
  uint32_t watchdog = 0;

  /// The last time the operation itself moved something (it started, it sent data).
  Clock::time_point lastActivity() const { return lastActivity_; }
  void touch() { lastActivity_ = Clock::now(); }

  /// Ends the operation (only the first call counts): the session reports a failure, drops
  /// the commands it still has queued and lets it go.
  void finish(Outcome outcome);

protected:
  /// Called once as the operation ends, before anyone learns the outcome: lets go of what it
  /// holds that others may see (temporary files), since the object itself may live a little
  /// longer.
  virtual void onEnded() {}
  /// Queues a command of this operation.
  void queue(std::string_view verb, int32_t code, std::string_view argument = {},
             bool secret = false);
  /// The two tails of a reaction: release sends the next queued command (of whichever
  /// operation); stop sends it only after SIZE. A failed send ends the operation whose
  /// command it was, with the send's status.
  void release();
  void stop(int32_t answered);
  /// Reports a reply as Progress and Progress64: ftpError for a refusal, else ftpOk when
  /// nothing is left in the queue and the reply is final, else ftpInProgress.
  void report(const Reply& reply);
  /// Nothing of this operation waits in the queue or for a reply.
  bool idle() const;
  /// A refusal that ends the operation: its queued commands are dropped and it fails with
  /// mrProtocol and the server's text.
  void refuse(const Reply& reply);

  Session& session_;

private:
  bool blocking_;
  bool started_ = false;
  bool ended_ = false;
  Outcome outcome_;
  Clock::time_point lastActivity_ = Clock::now();
};

} // namespace kivo::session
