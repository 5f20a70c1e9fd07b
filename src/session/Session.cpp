#include "session/Session.h"

#include "common/CodePage.h"
#include "session/CommandLine.h"
#include "session/DataLink.h"
#include "transport/ReplySpin.h"

#include <kivoftp/Constants.h>

#include <algorithm>
#include <cctype>
#include <climits>

namespace kivo::session {
namespace {

bool mentionsGlobalscape(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text.find("globalscape") != std::string::npos;
}

} // namespace

// The control connection as the pipeline sees it: it never blocks (the session keeps the
// connection's own Timeout at 0 and does its waiting in the loop).
class Session::Link : public ControlLink {
public:
  explicit Link(transport::SecureTcp& connection) : connection_(connection) {}
  Status sendLine(std::string_view line, bool secret) override {
    spin_.sent(Operation::Clock::now());
    int32_t count = 0;
    const auto* bytes = reinterpret_cast<const uint8_t*>(line.data());
    return secret ? connection_.SendSecret(bytes, line.size(), &count)
                  : connection_.Send(bytes, line.size(), false, &count);
  }
  Status sendBytes(const uint8_t* data, size_t size, bool urgent) override {
    int32_t count = 0;
    return connection_.Send(data, size, urgent, &count);
  }
  /// Whether a blocking wait polls for the answer to the last command (a local server's
  /// answer usually lands within the window) or sleeps in the loop.
  transport::ReplySpin& spin() { return spin_; }
  Status receive(uint8_t* buffer, size_t capacity, size_t* got) override {
    *got = 0;
    if (connection_.State() == tcpClosed) return 0;
    int32_t count = 0;
    const Status status = connection_.Receive(buffer, capacity, &count);
    if (count > 0) *got = static_cast<size_t>(count);
    return status;
  }

private:
  transport::SecureTcp& connection_;
  transport::ReplySpin spin_;
};

// The control connection's events: State, Error (unless muted), Certificate and Authenticate
// go to the application; Receive feeds the pipeline.
class Session::ControlEvents : public transport::SecureTcpEvents {
public:
  explicit ControlEvents(Session& session) : session_(session) {}
  void onState() override {
    session_.fireState();
    session_.onControlState();
  }
  void onError(int32_t number, const std::string& description) override {
    session_.lastControlError_ = number;
    session_.lastControlErrorText_ = description;
    if (!session_.errorEventsMuted()) session_.fireError(number, description);
  }
  void onReceive() override { session_.onControlReceive(); }
  void onCertificate() override { session_.fireCertificate(); }
  // The application judges the server certificate; the one it accepts is remembered for the
  // data connections of the session.
  void onAuthenticate(const std::shared_ptr<Certificate>& remote, bool trustedRoot, bool validDate,
                      bool validSignature, bool& valid) override {
    session_.fireAuthenticate(remote, trustedRoot, validDate, validSignature, &valid);
    session_.acceptedServerCertificate_ = valid && remote ? remote->Fingerprint() : std::string();
  }

private:
  Session& session_;
};

namespace {

// Calls the transfer in flight, keeping it alive for the call whatever a handler does.
template <typename Call> void callDataUser(DataConnectionUser* user, Call&& call) {
  if (user == nullptr) return;
  std::shared_ptr<Operation> keep;
  if (auto* operation = dynamic_cast<Operation*>(user)) keep = operation->shared_from_this();
  call(*user);
}

} // namespace

// The data connection's events belong to the transfer in flight; Certificate is relayed.
class Session::DataEvents : public transport::SecureTcpEvents {
public:
  explicit DataEvents(Session& session) : session_(session) {}
  void onState() override {
    session_.expireOverdue();
    callDataUser(session_.dataUser(), [](DataConnectionUser& user) { user.onDataState(); });
  }
  void onError(int32_t number, const std::string& description) override {
    callDataUser(session_.dataUser(),
                 [&](DataConnectionUser& user) { user.onDataError(number, description); });
  }
  void onReceive() override {
    session_.expireOverdue();
    callDataUser(session_.dataUser(), [](DataConnectionUser& user) { user.onDataReceive(); });
  }
  void onSend() override {
    session_.expireOverdue();
    callDataUser(session_.dataUser(), [](DataConnectionUser& user) { user.onDataSend(); });
  }
  void onCertificate() override { session_.fireCertificate(); }
  void onAuthenticate(const std::shared_ptr<Certificate>& remote, bool trustedRoot, bool validDate,
                      bool validSignature, bool& valid) override {
    callDataUser(session_.dataUser(), [&](DataConnectionUser& user) {
      user.onDataAuthenticate(remote, trustedRoot, validDate, validSignature, valid);
    });
  }

private:
  Session& session_;
};

class Session::ListenerEvents : public transport::DaemonEvents {
public:
  explicit ListenerEvents(Session& session) : session_(session) {}
  void onConnectionPending() override {
    session_.expireOverdue();
    callDataUser(session_.dataUser(), [](DataConnectionUser& user) { user.onConnectionPending(); });
  }

private:
  Session& session_;
};

Session::Session(EventLoop& loop)
    : listing_(std::make_shared<ListEntries>()), controlConnection_(loop), dataConnection_(loop),
      listener_(loop), loop_(loop), link_(std::make_unique<Link>(controlConnection_)),
      pipeline_(*link_), controlEvents_(std::make_unique<ControlEvents>(*this)),
      dataEvents_(std::make_unique<DataEvents>(*this)),
      listenerEvents_(std::make_unique<ListenerEvents>(*this)) {
  controlConnection_.setEvents(controlEvents_.get());
  dataConnection_.setEvents(dataEvents_.get());
  listener_.setEvents(listenerEvents_.get());
  // Replies taken in just before a command went out are handed on at the next turn (the
  // handling under way, if any, takes them up first).
  pipeline_.setArrivedBeforeSend([this] {
    loop_.post([this, token = alive_] {
      if (*token) onControlReceive();
    });
  });
  // The session does its own waiting; the connections never block.
  controlConnection_.setTimeout(0);
  dataConnection_.setTimeout(0);
  listener_.setTimeout(0);
}

Session::~Session() {
  *alive_ = false;
  for (const std::shared_ptr<Operation>& operation : std::vector(operations_)) {
    const Outcome gone = Outcome::component(makeError(mrAbort));
    if (operation->started())
      operation->onControlLost(gone);
    else
      operation->finish(gone);
  }
  operations_.clear();
  controlConnection_.setEvents(nullptr);
  dataConnection_.setEvents(nullptr);
  listener_.setEvents(nullptr);
}

void Session::activate() {
  // Overwrite, UseIpSync and UseControlAddressForPassive are set at construction only.
  const Options kept = options_;
  options_ = Options{};
  options_.overwrite = kept.overwrite;
  options_.useIpSync = kept.useIpSync;
  options_.useControlAddressForPassive = kept.useControlAddressForPassive;
  dataConnection_.setUseSslShutdown(false);
  putTimeOut(options_.timeOut);
  dataConnection_.setReceiveBufferSize(32768);
  dataConnection_.setSendBufferSize(16384);
  blocked_ = false;
  caches_.directoryStale = true;
  multiFileRunning_ = false;
  hardAborted_ = false;
  proxy_.type = ftpProxyNone;
  proxy_.port = 0;
  login_.port = 0;
  representation_ = Representation{};
  dataPorts_ = DataPorts{};
  putAuthentication(atNone);
}

void Session::start(const std::shared_ptr<Operation>& operation) {
  operations_.push_back(operation);
  operation->touch();
  const bool earlierRuns = std::any_of(operations_.begin(), operations_.end() - 1,
                                       [](const auto& earlier) { return !earlier->ended(); });
  if (!earlierRuns) begin(operation);
}

void Session::begin(const std::shared_ptr<Operation>& operation) {
  operation->markStarted();
  operation->touch();
  operation->start();
  // Event-driven operation has no waiting caller to notice a silent server: a timer ends the
  // operation once the server has said nothing for ReplyTimeOut while something was owed.
  if (!operation->ended() && !operation->blocking() && options_.replyTimeOut > 0)
    setTimeLimit(*operation, options_.replyTimeOut, false, true);
  reap();
}

void Session::startNext() {
  const auto first = std::find_if(operations_.begin(), operations_.end(),
                                  [](const auto& operation) { return !operation->ended(); });
  if (first != operations_.end() && !(*first)->started()) begin(std::shared_ptr(*first));
}

bool Session::anyPending() const {
  return std::any_of(operations_.begin(), operations_.end(), [](const auto& operation) {
    return !operation->started() && !operation->ended();
  });
}

void Session::setTimeLimit(Operation& operation, int32_t milliseconds, bool total,
                           bool whileWaiting) {
  operation.timeLimit =
      Operation::TimeLimit{milliseconds, total, whileWaiting, Operation::Clock::now()};
  arm(operation);
}

// The operation's timer fires when its limit is reached as things stand; a sign of the server
// since moves the limit, and the timer is armed again for what is left.
void Session::arm(Operation& operation) {
  if (operation.watchdog != 0) loop_.killTimer(operation.watchdog);
  operation.watchdog = 0;
  if (operation.timeLimit.milliseconds < 0 || operation.ended()) return;
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(deadlineOf(operation) - Operation::Clock::now());
  const auto interval = static_cast<uint32_t>(std::clamp<long long>(left.count(), 1, INT_MAX));
  std::weak_ptr<Operation> weak = operation.shared_from_this();
  operation.watchdog = loop_.startTimer(interval, [this, weak, token = alive_](uint32_t) {
    if (*token) onWatchdog(weak);
  });
}

Operation::Clock::time_point Session::deadlineOf(Operation& operation) {
  const Operation::TimeLimit& bound = operation.timeLimit;
  const auto span = std::chrono::milliseconds(bound.milliseconds);
  if (bound.total) return bound.from + span;
  // While nothing is owed by the server (an event-driven operation between its steps) the
  // silence does not count.
  if (bound.whileWaiting && !pipeline_.awaitingReply() && dataUser_ == nullptr) operation.touch();
  return lastSign(operation) + span;
}

Operation::Clock::time_point Session::lastSign(const Operation& operation) const {
  Operation::Clock::time_point last =
      std::max(operation.lastActivity(), controlConnection_.LastReceived());
  // The data connection counts for the transfer that holds it, and for an operation that waits
  // its turn behind it.
  const bool holdsData =
      dataUser_ != nullptr && dataUser_ == dynamic_cast<const DataConnectionUser*>(&operation);
  if (holdsData || !operation.started()) last = std::max(last, dataConnection_.LastReceived());
  return last;
}

void Session::onWatchdog(const std::weak_ptr<Operation>& watched) {
  const std::shared_ptr<Operation> operation = watched.lock();
  if (!operation || operation->ended()) return;
  if (Operation::Clock::now() < deadlineOf(*operation)) return arm(*operation);
  expire(*operation);
}

// The limit has passed. A reply still owed would answer the next command: the control
// connection cannot be kept in step, so it says QUIT and closes.
void Session::expire(Operation& operation) {
  const std::shared_ptr<Operation> keep = operation.shared_from_this();
  if (operation.watchdog != 0) loop_.killTimer(operation.watchdog);
  operation.watchdog = 0;
  if (!operation.started()) {
    operation.finish(Outcome::error(mrTimeout));
    return reap();
  }
  const bool owed = pipeline_.owesReplyTo(&operation) || pipeline_.awaitingReply();
  operation.onTimeout(Outcome::error(mrTimeout));
  if (owed) dropControl();
  reap();
}

void Session::expireOverdue() {
  const Operation::Clock::time_point now = Operation::Clock::now();
  const auto overdue = [&](const std::shared_ptr<Operation>& operation) {
    return operation->watchdog != 0 && !operation->ended() && now >= deadlineOf(*operation);
  };
  // Called for every event of the connections: nothing is copied unless an operation is due.
  if (std::none_of(operations_.begin(), operations_.end(), overdue)) return;
  for (const std::shared_ptr<Operation>& operation : std::vector(operations_))
    if (overdue(operation)) expire(*operation);
}

Status Session::wait(Operation& operation, int32_t timeoutMs, Limit counted) {
  const auto token = alive_;
  if (timeoutMs >= 0 && !operation.ended())
    setTimeLimit(operation, timeoutMs, counted == Limit::Total, false);
  while (!operation.waitOver()) {
    loop_.runOnce(link_->spin().polls(Operation::Clock::now()) ? 0 : -1);
    if (!*token) return makeError(mrAbort);
    reap();
  }
  reap();
  return operation.result();
}

Status Session::lendWait(Operation& operation, int32_t timeoutMs) {
  ++lentWaits_;
  const Status status = wait(operation, timeoutMs);
  --lentWaits_;
  return status;
}

void Session::finished(Operation& operation) {
  pipeline_.release(&operation);
  if (dataUser_ != nullptr && dataUser_ == dynamic_cast<DataConnectionUser*>(&operation))
    dataUser_ = nullptr;
  if (operation.watchdog != 0) loop_.killTimer(operation.watchdog);
  operation.watchdog = 0;
  // The next operation starts once this one's final events have been delivered.
  if (anyPending() && !startPosted_) {
    startPosted_ = true;
    loop_.post([this, token = alive_] {
      if (!*token) return;
      startPosted_ = false;
      startNext();
    });
  }
  report(operation.outcome());
}

void Session::reap() {
  const auto firstEnded =
      std::stable_partition(operations_.begin(), operations_.end(),
                            [](const auto& operation) { return !operation->ended(); });
  if (firstEnded == operations_.end()) return;
  const bool posted = !ended_.empty();
  ended_.insert(ended_.end(), std::make_move_iterator(firstEnded),
                std::make_move_iterator(operations_.end()));
  operations_.erase(firstEnded, operations_.end());
  if (posted) return;
  loop_.post([this, token = alive_] {
    if (*token) ended_.clear();
  });
}

Status Session::sendNext() {
  Operation* owner = nullptr;
  const Status sent = pipeline_.sendNext(&owner);
  if (!failed(sent) || owner == nullptr) return sent;
  if (!pipeline_.receiveFailed()) {
    owner->finish(Outcome::component(sent));
    return sent;
  }
  // The connection failed as what had arrived was taken in: for the command's operation it is
  // lost (the others learn it once the failure is handed on, at the next turn).
  owner->onControlLost(errorCode(sent) == mrProtocol ? Outcome::error(mrProtocol)
                                                     : Outcome::component(sent));
  return sent;
}

void Session::reportReply(const Reply& reply) {
  const int32_t command = pipeline_.currentCommand();
  if (reply.refusal()) {
    if (!receivingData_) fireReplyProgress(command, ftpError, reply.text);
    return;
  }
  // Commands of an operation still waiting its turn count as queued.
  const bool last = pipeline_.queueEmpty() && !reply.preliminary() && !anyPending();
  fireReplyProgress(command, last ? ftpOk : ftpInProgress, reply.text);
}

void Session::onControlReceive(bool untilEmpty) {
  const uint64_t before = connection_;
  expireOverdue();
  if (connection_ != before) return reap();
  link_->spin().answered(Operation::Clock::now());
  const Status received = pipeline_.receive(untilEmpty);
  const uint64_t connection = connection_;
  Reply reply;
  Pipeline::Addressee to;
  while (connection == connection_ && pipeline_.nextReply(&reply, &to))
    dispatch(reply, to);
  if (connection != connection_) return reap();
  if (errorCode(received) == mrProtocol) {
    // The reply stream can no longer be followed: no later byte may be read as a reply.
    controlConnection_.Abort();
    loseControl(Outcome::error(mrProtocol));
  } else if (failed(received)) {
    loseControl(Outcome::component(received));
  } else if (controlConnection_.State() == tcpClosed) {
    loseControl(Outcome::error(mrNotConnected));
  }
  reap();
}

void Session::onControlState() {
  const int32_t state = controlConnection_.State();
  if (state == tcpConnected)
    for (const std::shared_ptr<Operation>& operation : std::vector(operations_))
      if (!operation->ended()) operation->onControlConnected();
  if (state == tcpClosed && anyOperationWaits()) loseControl(Outcome::error(mrNotConnected));
  reap();
}

void Session::dispatch(Reply& reply, const Pipeline::Addressee& to) {
  Operation* owner = to.owner;
  if (reply.code == 220) {
    serverKind_ = mentionsGlobalscape(reply.text) ? 1 : 0;
    dataConnection_.setUseSslShutdown(options_.useSslShutdown);
    controlConnection_.setUseSslShutdown(options_.useSslShutdown);
  }
  if (owner != nullptr) {
    // The operation stays alive while it handles the reply, whatever a handler does.
    const std::shared_ptr<Operation> keep = owner->shared_from_this();
    owner->touch();
    if (to.keepalive)
      owner->onKeepaliveReply(reply);
    else
      owner->onReply(reply, to.answered);
  } else if (to.unsolicited) {
    onUnasked(reply);
  }
}

// Said unasked, or before the command it would answer was sent: never charged to a command.
void Session::onUnasked(const Reply& reply) {
  reportReply(reply);
  if (reply.code != 421) return;
  if (controlConnection_.State() == tcpConnected) controlConnection_.Close();
  loseControl(Outcome::error(mrNotConnected));
}

DataLink::DataLink(Session& session)
    : connection_(&session.dataConnection_), listener_(&session.listener_) {}

void Session::noteRepresentation(int32_t answered, int32_t value) {
  if (answered == ftpType) representation_.type = value;
  if (answered == ftpFileStructure) representation_.structure = value;
  if (answered == ftpTransferMode) representation_.mode = value;
}

void Session::forgetServerFeatures() {
  features_ = ServerFeatures{};
  pipeline_.setUtf8Names(false);
}

// The connection is gone: its commands, owed replies and what its server said of itself.
void Session::forgetConnection() {
  pipeline_.reset();
  forgetServerFeatures();
}

bool Session::busy() const {
  return anyOperationWaits() || !pipeline_.queueEmpty();
}

bool Session::anyOperationWaits() const {
  return std::any_of(operations_.begin(), operations_.end(),
                     [](const auto& operation) { return !operation->ended(); });
}

// The operation on the lost connection ends; those waiting their turn start in it and meet
// the closed connection themselves (or open a new one).
void Session::loseControl(const Outcome& why) {
  ++connection_;
  for (const std::shared_ptr<Operation>& operation : std::vector(operations_))
    if (operation->started() && !operation->ended()) operation->onControlLost(why);
  forgetConnection();
}

void Session::resetForConnect(const Operation* keep) {
  ++connection_;
  for (const std::shared_ptr<Operation>& operation : std::vector(operations_))
    if (operation.get() != keep && operation->started() && !operation->ended())
      operation->onControlLost(Outcome::component(makeError(mrAbort)));
  forgetConnection();
  reap();
}

void Session::dropControl() {
  if (controlConnection_.State() == tcpConnected) {
    std::string quit;
    composeCommand("QUIT", {}, &quit, pipeline_.names());
    pipeline_.sendBytes(reinterpret_cast<const uint8_t*>(quit.data()), quit.size(), false);
    controlConnection_.Close();
  }
  loseControl(Outcome::error(mrNotConnected));
}

void Session::serveIdle() {
  if (anyOperationWaits()) return;
  if (controlConnection_.State() == tcpConnected) onControlReceive(true);
  // A close noticed here, or as the last call ended, has its events still to deliver.
  if (controlConnection_.State() != tcpConnected) loop_.runOnce(0);
}

void Session::putTimeOut(int32_t value) {
  options_.timeOut = value;
}

// Selects which connections are secured: bit 1 the data connection, bit 2 (or 33) the control
// connection from the start; a secured connection uses the stored Protocol, or secureAuto.
Status Session::putAuthentication(int32_t value) {
  if (controlConnection_.State() != tcpClosed) return reportError(mrBlocked);
  options_.authentication = value;
  dataConnection_.setProtocol(secureNone);
  controlConnection_.setProtocol(secureNone);
  const int32_t protocol = options_.protocol == secureNone ? secureAuto : options_.protocol;
  if (value & atSecureData) dataConnection_.setProtocol(protocol);
  if ((value & atImplicitControl) || value == atImplicitLogin)
    controlConnection_.setProtocol(protocol);
  return 0;
}

void Session::putProtocol(int32_t value) {
  if (options_.authentication != atImplicitNormal && options_.authentication != atImplicitLogin)
    return;
  controlConnection_.setProtocol(value);
  dataConnection_.setProtocol(value);
  options_.protocol = value;
}

Status Session::abort() {
  hardAborted_ = true;
  listener_.Close();
  dataConnection_.Abort();
  const Status status = controlConnection_.Abort();
  ++connection_;
  for (const std::shared_ptr<Operation>& operation : std::vector(operations_)) {
    if (operation->ended()) continue;
    if (operation->started())
      operation->onControlLost(Outcome::recorded(mrAbort));
    else
      operation->finish(Outcome::recorded(mrAbort));
  }
  forgetConnection();
  reap();
  return status;
}

} // namespace kivo::session
