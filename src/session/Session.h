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
  bool blockingMode() const { return options_.timeOut != 0 || lentWaits_ > 0; }
  /// Error events are muted while a multi-file operation runs, while receivingData is set and
  /// after Logout.
  bool errorEventsMuted() const { return multiFileRunning_ || receivingData_ || loggedOut_; }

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
  void fireRetrying(const std::string& what, const std::string& reason, int32_t attempt,
                    int32_t attempts, int32_t delayMs);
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

  // The three transport instances, made with the object and reused for every connection. A
  // transfer reaches the data connection and the listener through its DataLink; the object's
  // properties of the data connection (buffer sizes, security, certificates) through
  // dataConnection().
  transport::SecureTcp& controlConnection() { return controlConnection_; }
  const transport::SecureTcp& controlConnection() const { return controlConnection_; }
  transport::SecureTcp& dataConnection() { return dataConnection_; }
  const transport::SecureTcp& dataConnection() const { return dataConnection_; }
  /// Stops listening for a data connection (AbortCommand with no transfer running).
  void closeListener() { listener_.Close(); }

  // The object's properties: read by every operation, changed by the property methods (and by
  // the set-up of an extra session of a pool).
  const Options& options() const { return options_; }
  Options& settings() { return options_; }
  const ProxySettings& proxy() const { return proxy_; }
  ProxySettings& proxySettings() { return proxy_; }
  /// The active-mode port range; the next port to try advances as listeners take ports.
  const DataPorts& dataPorts() const { return dataPorts_; }
  void setDataPorts(DataPorts ports) { dataPorts_ = std::move(ports); }
  /// What RateLimit allows the data connections (nullptr: no limit); shared with the sessions
  /// of a transfer pool.
  const std::shared_ptr<RateBudget>& rateBudget() const { return rateBudget_; }
  void setRateBudget(std::shared_ptr<RateBudget> budget) { rateBudget_ = std::move(budget); }
  /// An active-mode transfer was prepared (never cleared).
  void noteActiveModeUsed() { dataPorts_.activeModeUsed = true; }
  /// The port the next listener tries first.
  void setNextDataPort(int32_t port) { dataPorts_.next = port; }

  // What a login establishes.
  /// Host, port, user and credentials of the last Login.
  const LoginIdentity& login() const { return login_; }
  void setLogin(LoginIdentity identity) { login_ = std::move(identity); }
  /// Wipes the password and the account (Logout).
  void forgetCredentials() {
    login_.password.wipe();
    login_.account.wipe();
  }

  // Answers kept between calls.
  const Caches& caches() const { return caches_; }
  void setCurrentDirectory(std::string directory) {
    caches_.currentDirectory = std::move(directory);
  }
  /// The held directory must be asked for again (a directory change, a login), or is known.
  void setDirectoryStale(bool stale) { caches_.directoryStale = stale; }
  /// Whether the server takes REST must be asked again (a login).
  void markRestartStale() { caches_.restartStale = true; }
  /// The REST probe's answer so far (supported) and whether it is complete (not stale).
  void noteRestartSupport(bool supported, bool known) {
    caches_.restartSupported = supported;
    if (known) caches_.restartStale = false;
  }

  /// The representation the server is believed to hold.
  const Representation& representation() const { return representation_; }
  /// The server took TYPE, STRU or MODE (answered, a command code) with value.
  void noteRepresentation(int32_t answered, int32_t value);
  void forgetRepresentation() { representation_ = Representation{}; }

  /// What the server said of itself since the login.
  const ServerFeatures& features() const { return features_; }
  /// FEAT was answered: offered (empty for a refusal).
  void setOfferedFeatures(FeatureSet offered) {
    features_.offered = std::move(offered);
    features_.asked = true;
  }
  void noteExtendedPassiveRefused() { features_.extendedPassiveRefused = true; }
  void noteDataProtected() { features_.dataProtected = true; }
  /// Forgets what the server said of itself, and names go in the library's code page again
  /// (a login or logout).
  void forgetServerFeatures();

  // The state between calls, each part read and changed by name.
  /// The collection listings go into (never null).
  const std::shared_ptr<ListEntries>& listing() const { return listing_; }
  void setListing(std::shared_ptr<ListEntries> listing) { listing_ = std::move(listing); }
  /// A blocking method runs.
  bool blocked() const { return blocked_; }
  void setBlocked(bool on) { blocked_ = on; }
  /// Abort tore the connections down; Login clears it.
  bool hardAborted() const { return hardAborted_; }
  void clearHardAbort() { hardAborted_ = false; }
  /// AbortCommand was called; a new transfer clears it.
  bool abortRequested() const { return abortRequested_; }
  void requestAbort() { abortRequested_ = true; }
  void clearAbortRequest() { abortRequested_ = false; }
  bool multiFileRunning() const { return multiFileRunning_; }
  void setMultiFileRunning(bool on) { multiFileRunning_ = on; }
  /// A refusal is no failure for the moment (a multi-file upload tests whether a directory
  /// exists): it fires neither Error nor the error Progress.
  bool receivingData() const { return receivingData_; }
  void setReceivingData(bool on) { receivingData_ = on; }
  /// Logout was called; the next Login clears it.
  bool loggedOut() const { return loggedOut_; }
  void setLoggedOut(bool on) { loggedOut_ = on; }
  /// 1 when the last greeting named GlobalSCAPE.
  int32_t serverKind() const { return serverKind_; }
  /// The code of the control connection's last Error event (a failed connect's reason), and
  /// its text.
  int32_t lastControlError() const { return lastControlError_; }
  const std::string& lastControlErrorText() const { return lastControlErrorText_; }
  void forgetControlError() { lastControlError_ = 0; }
  /// Fingerprint of the server certificate accepted on the control connection ("" for none):
  /// a data connection that presents the same certificate is the same server.
  const std::string& acceptedServerCertificate() const { return acceptedServerCertificate_; }
  void forgetAcceptedServerCertificate() { acceptedServerCertificate_.clear(); }

private:
  friend class DataLink;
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

  // The companions, created with the object in this order (the collection, then the three
  // transport instances).
  std::shared_ptr<ListEntries> listing_;
  transport::SecureTcp controlConnection_;
  transport::SecureTcp dataConnection_;
  transport::Daemon listener_;
  EventLoop& loop_;
  Options options_;
  ProxySettings proxy_;
  LoginIdentity login_;
  Caches caches_;
  Representation representation_;
  DataPorts dataPorts_;
  std::shared_ptr<RateBudget> rateBudget_;
  ServerFeatures features_;
  bool blocked_ = false;
  bool hardAborted_ = false;
  bool abortRequested_ = false;
  bool multiFileRunning_ = false;
  bool receivingData_ = false;
  bool loggedOut_ = false;
  int32_t serverKind_ = 0;
  int32_t lastControlError_ = 0;
  std::string lastControlErrorText_;
  std::string acceptedServerCertificate_;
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
