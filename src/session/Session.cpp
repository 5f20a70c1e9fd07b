#include "session/Session.h"
#include "session/WaitTimer.h"

namespace kivo::session {

// Relays the control connection's events: State, Error (unless muted), Certificate and
// Authenticate go to the application; Receive feeds the reply reader.
class Session::ControlEvents : public transport::SecureTcpEvents {
public:
  explicit ControlEvents(Session& session) : session_(session) {}
  void onState() override { session_.fireState(); }
  void onError(int32_t number, const std::string& description) override {
    if (!session_.errorEventsMuted()) session_.fireError(number, description);
  }
  void onReceive() override { session_.onControlReceive(); }
  void onCertificate() override { session_.fireCertificate(); }
  void onAuthenticate(const std::shared_ptr<Certificate>& remote, bool trustedRoot, bool validDate,
                      bool validSignature, bool& valid) override {
    session_.fireAuthenticate(remote, trustedRoot, validDate, validSignature, &valid);
  }

private:
  Session& session_;
};

// The data connection's events belong to the transfer layer; only Certificate is relayed
// directly.
class Session::DataEvents : public transport::SecureTcpEvents {
public:
  explicit DataEvents(Session& session) : session_(session) {}
  void onState() override { session_.transferHooks().onDataState(); }
  void onError(int32_t number, const std::string& description) override {
    session_.transferHooks().onDataError(number, description);
  }
  void onReceive() override { session_.transferHooks().onDataReceive(); }
  void onSend() override { session_.transferHooks().onDataSend(); }
  void onCertificate() override { session_.fireCertificate(); }
  void onAuthenticate(const std::shared_ptr<Certificate>& remote, bool trustedRoot, bool validDate,
                      bool validSignature, bool& valid) override {
    session_.transferHooks().onDataAuthenticate(remote, trustedRoot, validDate, validSignature,
                                                valid);
  }

private:
  Session& session_;
};

class Session::ListenerEvents : public transport::DaemonEvents {
public:
  explicit ListenerEvents(Session& session) : session_(session) {}
  void onConnectionPending() override { session_.transferHooks().onListenerConnectionPending(); }

private:
  Session& session_;
};

Session::Session(EventLoop& loop)
    : controlConnection(loop), dataConnection(loop), listener(loop),
      listing(std::make_shared<ListEntries>()), loop_(loop),
      transferHooks_(std::make_unique<TransferHooks>()),
      controlEvents_(std::make_unique<ControlEvents>(*this)),
      dataEvents_(std::make_unique<DataEvents>(*this)),
      listenerEvents_(std::make_unique<ListenerEvents>(*this)) {
  controlConnection.setEvents(controlEvents_.get());
  dataConnection.setEvents(dataEvents_.get());
  listener.setEvents(listenerEvents_.get());
  activate();
}

Session::~Session() {
  transferHooks_->onRelease();
  deactivate();
  controlConnection.setEvents(nullptr);
  dataConnection.setEvents(nullptr);
  listener.setEvents(nullptr);
  if (waitTimer != 0) killWaitTimer(loop_, waitTimer);
}

void Session::activate() {
  options.useSslShutdown = false;
  dataConnection.setUseSslShutdown(false);
  pipeline.awaitingReply = false;
  putTimeOut(30000);
  dataConnection.setReceiveBufferSize(32768);
  dataConnection.setSendBufferSize(16384);
  blocked = false;
  options.passive = true;
  pipeline.replyResultPending = false;
  caches.directoryStale = true;
  transfer = TransferState{};
  multiFileRunning = false;
  hardAborted = false;
  proxy.type = ftpProxyNone;
  proxy.port = 0;
  login.port = 0;
  options.type = ftpAscii;
  options.fileStructure = ftpFile;
  options.transferMode = ftpStream;
  options.storeType = storeReplace;
  options.allocate = false;
  options.protocol = secureNone;
  putAuthentication(atNone);
}

void Session::deactivate() {
  clearCommandQueue();
}

void Session::setTransferHooks(std::unique_ptr<TransferHooks> hooks) {
  transferHooks_ = hooks ? std::move(hooks) : std::make_unique<TransferHooks>();
}

void Session::setLoginHooks(std::unique_ptr<LoginHooks> hooks) {
  loginHooks_ = std::move(hooks);
}

} // namespace kivo::session
