// Starting a transfer: the command sequence, the passive endpoint, the active-mode listener
// and the settings the data connection takes from the control connection.
#include "common/CodePage.h"
#include "session/WaitTimer.h"
#include "transfer/DataPortRange.h"
#include "transfer/DataTransfer.h"
#include "transfer/PassiveReply.h"
#include "transfer/Representation.h"

#include <kivoftp/Constants.h>

namespace kivo::transfer {

DataTransfer::DataTransfer(session::Session& session)
    : session_(session), state_(session.transfer) {}

DataTransfer::~DataTransfer() = default;

DataTransfer& DataTransfer::install(session::Session& session) {
  auto transfer = std::make_unique<DataTransfer>(session);
  DataTransfer& installed = *transfer;
  session.setTransferHooks(std::move(transfer));
  return installed;
}

Status DataTransfer::getLocalDataPort(std::string* out) const {
  *out = state_.localDataPort;
  return kOk;
}

Status DataTransfer::putLocalDataPort(const std::string& value) {
  const DataPortRange range = DataPortRange::parse(value);
  state_.localDataPort = value;
  state_.dataPortLow = range.low;
  state_.dataPortHigh = range.high;
  state_.nextDataPort = range.next;
  return kOk;
}

// A new transfer would reset the state of the one still running (its counts, its target),
// so it is refused while a blocking method runs or a transfer has not ended.
Status DataTransfer::refuseWhileBusy() {
  const bool transferRunning =
      started_ && !finished_ && session_.controlConnection.State() != tcpClosed;
  if ((session_.blockingMode() && session_.blocked) || transferRunning)
    return session_.reportError(mrBlocked);
  return kOk;
}

Status DataTransfer::startTransfer(const char* verb, int32_t command, const std::string& argument) {
  state_.abortRequested = false;
  session_.blocked = true;
  started_ = true;
  finished_ = false;
  dataOpened_ = false;
  verbAccepted_ = false;
  localFailure_ = 0;
  announcedSize_ = 0;
  firstSendStep_ = true;
  pending_ = nullptr;
  pendingSize_ = 0;
  binaryType_ = session_.options.type == ftpImage || session_.options.type == ftpZip;

  queueRepresentationPrelude();
  if (command == ftpRetrieve) session_.queueCommand("SIZE", ftpSize, argument);
  if (session_.options.passive) {
    session_.queueCommand("PASV", ftpPassive);
  } else {
    state_.passiveHost.clear();
    state_.passivePort = 0;
    if (Status listening = prepareActiveMode(); failed(listening)) {
      // The prelude queued for this transfer must not go out ahead of a later command.
      session_.clearCommandQueue();
      releaseEndpoints();
      started_ = false;
      session_.blocked = false;
      return listening;
    }
  }
  restartSent_ = state_.usesLocalFile && state_.restartMarker > 0 &&
                 state_.transferKind != session::TransferKind::store;
  if (restartSent_) session_.queueCommand("REST", ftpRestart, std::to_string(state_.restartMarker));
  session_.queueCommand(verb, command, argument);

  Status result = session_.sendNextCommand();
  if (session_.blockingMode() && !failed(result)) result = blockingTransfer();
  session_.blocked = false;
  return result;
}

void DataTransfer::queueRepresentationPrelude() {
  const session::Options& options = session_.options;
  auto queue = [&](const char* verb, int32_t code, const char* argument) {
    session_.queueCommand(verb, code, argument ? argument : "");
  };
  if (options.type != state_.lastSentType) queue("TYPE", ftpType, typeArgument(options.type));
  if (options.fileStructure != state_.lastSentStructure)
    queue("STRU", ftpFileStructure, structureArgument(options.fileStructure));
  if (options.transferMode != state_.lastSentMode)
    queue("MODE", ftpTransferMode, modeArgument(options.transferMode));
}

Status DataTransfer::prepareActiveMode() {
  const std::string localAddress = session_.controlConnection.LocalAddress();
  state_.activeModeUsed = true;
  const DataPortRange range{state_.dataPortLow, state_.dataPortHigh, state_.nextDataPort};
  const int32_t start = state_.nextDataPort;
  Status listening;
  do {
    const int32_t port = state_.nextDataPort;
    listening = session_.listener.Listen(port, localAddress, 0);
    state_.nextDataPort = range.after(port);
  } while (failed(listening) && state_.nextDataPort != start);
  if (failed(listening)) return listening;

  // Only the server the control connection talks to may connect to the listener.
  session_.listener.setAllowedPeer(session_.controlConnection.RemoteAddress());
  session_.dataConnection.setActiveMode(true);
  const std::optional<std::string> argument =
      buildPortArgument(localAddress, session_.listener.LocalPort());
  if (!argument) {
    session_.listener.Close();
    return session_.reportError(mrAddressNotAvailable);
  }
  session_.queueCommand("PORT", ftpPort, *argument);
  return kOk;
}

Status DataTransfer::parsePassiveReply(const std::string& replyBytes) {
  PassiveEndpoint endpoint;
  if (Status parsed = transfer::parsePassiveReply(replyBytes, &endpoint); failed(parsed)) {
    session_.clearCommandQueue();
    return session_.reportError(mrProtocol, fromCodePage(replyBytes));
  }
  state_.passiveHost =
      choosePassiveHost(endpoint.host, session_.controlConnection.RemoteAddress(),
                        session_.options.useControlAddressForPassive, usePassiveReplyAddress_);
  state_.passivePort = endpoint.port;
  return kOk;
}

Status DataTransfer::connectPassive() {
  transport::SecureTcp& data = session_.dataConnection;
  data.setProxyType(session_.proxy.type);
  data.setProxyHost(session_.proxy.host);
  data.setProxyPort(session_.proxy.port);
  data.setProxyUsername(session_.proxy.username);
  data.setProxyPassword(session_.proxy.password);
  copySecuritySettings();
  const std::string localAddress = session_.controlConnection.LocalAddress();
  const int32_t authentication = session_.options.authentication;
  if (authentication == atSecureData || authentication == atImplicitNormal ||
      authentication == atExplicitNormal)
    data.setSecureDataFlag(1);
  const Status connected = data.Connect(state_.passiveHost, state_.passivePort, localAddress, 0);
  if (failed(connected))
    session_.clearCommandQueue();
  else
    dataOpened_ = true;
  return connected;
}

void DataTransfer::copySecuritySettings() {
  transport::SecureTcp& control = session_.controlConnection;
  const std::shared_ptr<Certificate> certificate = control.getCertificate();
  if (session_.pipeline.serverKind == 1 && certificate) {
    session_.dataConnection.setSessionState(Variant());
    return;
  }
  session_.dataConnection.setSessionState(control.SessionState());
  session_.dataConnection.setSessionName(control.SessionName());
}

void DataTransfer::onListenerConnectionPending() {
  if (session_.blockingMode()) return;
  int socket = -1;
  session_.listener.Accept(&socket);
  session_.listener.Close();
  if (socket < 0) return;
  dataOpened_ = true;
  session_.dataConnection.setHandle(socket);
}

Status DataTransfer::acceptBlocking() {
  int socket = -1;
  const Status accepted = session_.listener.Accept(&socket);
  if (socket < 0) {
    session_.waitForReply(226);
    return session_.reportError(mrProtocol);
  }
  session_.listener.Close();
  if (failed(accepted)) return accepted;
  copySecuritySettings();
  transport::SecureTcp& data = session_.dataConnection;
  data.setProxyType(ftpProxyNone);
  if (Status attached = data.setHandle(socket); failed(attached)) return attached;

  // A secure negotiation may still run; the thread's events keep flowing while it does.
  EventLoop& loop = session_.loop();
  session_.waitTimer = session::startWaitTimer(loop, 6000);
  while (data.State() == tcpConnecting) {
    if (session::lastTimerFired == session_.waitTimer) {
      data.Close();
      break;
    }
    if (!session::pumpMessages(loop)) break;
  }
  session::killWaitTimer(loop, session_.waitTimer);
  session_.waitTimer = 0;
  data.setTimeout(session_.options.timeOut);
  return kOk;
}

} // namespace kivo::transfer
