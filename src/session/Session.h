// Session: the engine of one Ftp object. It holds the connections, the stored properties, the
// command pipeline and the operations in flight; it passes each reply to the operation that
// asked for it and the data connection's events to the transfer that holds it. Blocking
// methods start an operation and run the thread's loop until it is over: one path for both
// engines.
#pragma once

#include "session/DataConnectionUser.h"
#include "session/Operation.h"
#include "session/Options.h"
#include "session/Outcome.h"
#include "session/Pipeline.h"
#include "session/RateBudget.h"
#include "session/Receivers.h"
#include "transport/Daemon.h"
#include "transport/SecureTcp.h"

#include <kivoftp/EventLoop.h>
#include <kivoftp/FtpEvents.h>
#include <kivoftp/ListEntries.h>
#include <kivoftp/Status.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kivo::session {

class Session {
public:
  explicit Session(EventLoop& loop = EventLoop::current());
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  /// Activation: sets the run-time defaults (the Ftp object runs it once, right after the
  /// session and its components have been made).
  void activate();
  EventLoop& loop() { return loop_; }

  /// TimeOut not 0 selects blocking operation (a negative value too), as does a wait that
  /// lends itself a time-out.
  bool blockingMode() const { return options.timeOut != 0 || lentWaits_ > 0; }
  /// Error events are muted while a multi-file operation runs, while receivingData is set and
  /// after Logout.
  bool errorEventsMuted() const { return multiFileRunning || receivingData || loggedOut; }

  // Operations.
  /// Starts an operation in call order: at once (it queues and sends its first commands) when
  /// every operation called before it has ended, else once they have. Its commands never mix
  /// on the wire with another operation's.
  void start(const std::shared_ptr<Operation>& operation);
  /// What a wait's time-out counts from.
  enum class Limit {
    Inactivity, ///< the last byte from the server on the connections the operation waits on
    Total,      ///< the start of the wait
  };
  /// Runs the thread's loop until the operation's wait is over; the operation ends with
  /// mrTimeout once timeoutMs pass as counted says (a negative value: no limit). Then its result.
  Status wait(Operation& operation, int32_t timeoutMs, Limit counted = Limit::Inactivity);
  /// Runs a wait that blocks also in event-driven operation (Directory, System, Restart).
  Status lendWait(Operation& operation, int32_t timeoutMs);
  /// An operation has ended: reports its failure and lets it go.
  void finished(Operation& operation);
  /// An operation is in flight (or waits in the queue).
  bool busy() const;
  /// The transfer in flight, if any.
  DataConnectionUser* dataUser() const { return dataUser_; }
  void setDataUser(DataConnectionUser* user) { dataUser_ = user; }

  // The pipeline as the operations use it.
  Pipeline& pipeline() { return pipeline_; }
  /// Sends the next queued command; a failed send ends the operation whose command it was.
  /// 0 or the send's status.
  Status sendNext();
  /// Reports a reply as Progress and Progress64 for the command sent last.
  void reportReply(const Reply& reply);
  /// Before a new connection: every operation in flight but keep ends without a report, and
  /// the pipeline forgets everything.
  void resetForConnect(const Operation* keep);
  /// After a wait that ended without the reply it was owed: the control connection cannot
  /// be kept in step, so it says QUIT and closes.
  void dropControl();
  /// Blocking operation between calls: takes what the control connection holds (a close, a
  /// reply nobody asked for) so that it is not charged to the next command.
  void serveIdle();

  // Errors.
  /// Reports a failure as its Outcome says (the Error event unless muted, the record);
  /// returns its status.
  Status report(const Outcome& outcome);
  /// An error of the object: report(Outcome::error(code, text)).
  Status reportError(int32_t code, const std::string& text = {});
  /// Fails with 12001 + index (and reports it) when text holds CR, LF or NUL.
  Status refuseLineBreaks(const std::string& text, int32_t argumentIndex);

  // Events.
  Status advise(FtpEvents* receiver, uint32_t* cookie) {
    return receivers_.advise(receiver, cookie);
  }
  Status unadvise(uint32_t cookie) { return receivers_.unadvise(cookie); }
  void fireError(int32_t number, const std::string& description);
  void fireProgress(int32_t ftpCmd, int32_t status, const std::string& reply, int32_t count,
                    int32_t size);
  void fireProgress64(int32_t ftpCmd, int32_t status, const std::string& reply, int32_t countLow,
                      int32_t countHigh, int32_t sizeLow, int32_t sizeHigh);
  /// Progress and Progress64 for a reply, with zero counts.
  void fireReplyProgress(int32_t ftpCmd, int32_t status, const std::string& reply);
  void fireState();
  void fireCertificate();
  void fireAuthenticate(const std::shared_ptr<Certificate>& remote, bool trustedRoot,
                        bool validDate, bool validSignature, bool* valid);

  // Properties with side effects.
  void putTimeOut(int32_t value);
  /// 12011 while the control connection is not closed.
  Status putAuthentication(int32_t value);
  void putProtocol(int32_t value);
  /// Closes the listener and aborts both connections; the operations in flight end with
  /// mrAbort, without an event.
  Status abort();

  // The companions, created with the object in this order (the collection, then the three
  // transport instances) and reused for every connection.
  std::shared_ptr<ListEntries> listing;
  transport::SecureTcp controlConnection;
  transport::SecureTcp dataConnection;
  transport::Daemon listener;

  Options options;
  ProxySettings proxy;
  LoginIdentity login;
  Caches caches;
  Representation representation;
  DataPorts dataPorts;
  ServerFeatures features;
  /// What RateLimit allows the data connections (nullptr: no limit); shared with the sessions
  /// of a transfer pool.
  std::shared_ptr<RateBudget> rateBudget;
  /// Forgets what the server said of itself, and names go in the library's code page again
  /// (a login or logout).
  void forgetServerFeatures();
  /// A blocking method runs.
  bool blocked = false;
  /// Abort tore the connections down; Login clears it.
  bool hardAborted = false;
  /// AbortCommand was called; a new transfer clears it.
  bool abortRequested = false;
  bool multiFileRunning = false;
  /// A refusal is no failure for the moment (a multi-file upload tests whether a directory
  /// exists): it fires neither Error nor the error Progress.
  bool receivingData = false;
  /// Logout was called; the next Login clears it.
  bool loggedOut = false;
  /// 1 when the last greeting named GlobalSCAPE.
  int32_t serverKind = 0;
  /// The code of the control connection's last Error event (a failed connect's reason).
  int32_t lastControlError = 0;
  std::string lastControlErrorText;
  /// Fingerprint of the server certificate accepted on the control connection ("" for none):
  /// a data connection that presents the same certificate is the same server.
  std::string acceptedServerCertificate;

private:
  class ControlEvents;
  class DataEvents;
  class ListenerEvents;
  class Link;

  void onControlReceive(bool untilEmpty = false);
  void onControlState();
  void dispatch(Reply& reply, const Pipeline::Addressee& to);
  /// A reply that answers no command sent before it arrived: reported; a 421 (the server is
  /// closing) ends the connection.
  void onUnasked(const Reply& reply);
  /// Starts the operation now; then the next one whose turn it is.
  void begin(const std::shared_ptr<Operation>& operation);
  /// Starts the first operation not started, once all before it have ended.
  void startNext();
  /// An operation waits its turn.
  bool anyPending() const;

  // Time-outs: one timer per operation, armed to the moment its limit is reached.
  void setTimeLimit(Operation& operation, int32_t milliseconds, bool total, bool whileWaiting);
  void arm(Operation& operation);
  Operation::Clock::time_point deadlineOf(Operation& operation);
  /// The last sign of the server on the connections the operation waits on.
  Operation::Clock::time_point lastSign(const Operation& operation) const;
  void onWatchdog(const std::weak_ptr<Operation>& watched);
  void expire(Operation& operation);
  /// Before bytes are taken from a connection: the operations whose limit has passed end
  /// first, so that nothing that came after the limit is accepted.
  void expireOverdue();
  void loseControl(const Outcome& why);
  void forgetConnection();
  /// Lets ended operations go: they are destroyed at the next turn of the loop, never while a
  /// call of theirs may still be on the stack (an event handler can end an operation).
  void reap();
  bool anyOperationWaits() const;

  EventLoop& loop_;
  std::unique_ptr<Link> link_;
  Pipeline pipeline_;
  Receivers receivers_;
  std::vector<std::shared_ptr<Operation>> operations_;
  std::vector<std::shared_ptr<Operation>> ended_;
  DataConnectionUser* dataUser_ = nullptr;
  int lentWaits_ = 0;
  /// startNext is posted.
  bool startPosted_ = false;
  /// The connection the operations in flight use; a change means theirs is gone.
  uint64_t connection_ = 0;
  std::unique_ptr<ControlEvents> controlEvents_;
  std::unique_ptr<DataEvents> dataEvents_;
  std::unique_ptr<ListenerEvents> listenerEvents_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace kivo::session
