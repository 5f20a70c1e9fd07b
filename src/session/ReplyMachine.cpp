#include "common/CodePage.h"
#include "session/Session.h"

namespace kivo::session {
namespace {

bool isTransferVerb(int32_t command) {
  return command == ftpRetrieve || command == ftpStore || command == ftpStoreUnique ||
         command == ftpAppend;
}

bool isAuth(int32_t command) {
  return command == ftpAuthTlsP || command == ftpAuthTls || command == ftpAuthSsl;
}

} // namespace

Status Session::handleReply(int32_t code) {
  pipeline.awaitingReply = false;
  if (pipeline.replyResultPending) {
    pipeline.replyResultPending = false;
    pipeline.replyResult.appendText(pipeline.replyText);
    pipeline.replyResult.commit();
  }
  if (code == 200 && isAuth(pipeline.currentCommand)) code = 234;
  return code >= 400 ? handleRefusal() : handleAccepted(code);
}

Status Session::releaseTail() {
  pipeline.replyText.clear();
  return sendNextCommand();
}

Status Session::stopTail() {
  pipeline.replyText.clear();
  return pipeline.currentCommand == ftpSize ? sendNextCommand() : 0;
}

// Replies of 400 and more: reported, then excused (abort, AUTH fallbacks, SIZE, ABOR, PBSZ)
// or turned into mrProtocol with the server's text.
Status Session::handleRefusal() {
  const int32_t command = pipeline.currentCommand;
  if (!transfer.receivingData) fireReplyProgress(command, ftpError, pipeline.replyText);
  if (transfer.abortRequested) return stopTail();
  if (command == ftpAuthTlsP) {
    queueCommand("AUTH", ftpAuthTls, "TLS");
    return releaseTail();
  }
  if (command == ftpAuthTls) {
    queueCommand("AUTH", ftpAuthSsl, "SSL");
    return releaseTail();
  }
  if (command == ftpSize || command == ftpAbort || command == ftpPBSZ) {
    transfer.transferSize = 0;
    transfer.receivingData = false;
    return stopTail();
  }
  clearCommandQueue();
  transferHooks_->onSequenceRefused();
  std::string text;
  text.swap(pipeline.replyText);
  return reportError(mrProtocol, text);
}

// Replies below 400: a transfer's final reply waits for its data connection in event-driven
// operation; every other reply is reported, then reacted to.
Status Session::handleAccepted(int32_t code) {
  const int32_t command = pipeline.currentCommand;
  if (code == 226 || (code == 250 && isTransferVerb(command))) {
    if (!blockingMode()) {
      if (dataConnection.State() != tcpClosed) {
        transfer.completionPending = true;
        transfer.pendingCompletionReply = pipeline.replyText;
        return react(code);
      }
      if (transfer.transferCount == 0 && command == ftpRetrieve)
        transferHooks_->createEmptyDownloadFile();
    }
    if (Status failure = transferHooks_->completeTransfer(); failed(failure)) {
      react(code);
      return failure;
    }
  }
  const int32_t status = pipeline.commandQueue.empty() && code >= 200 ? ftpOk : ftpInProgress;
  fireReplyProgress(command, status, pipeline.replyText);
  return react(code);
}

Status Session::react(int32_t code) {
  const int32_t command = pipeline.currentCommand;
  switch (code) {
  case 125:
  case 150:
    transferHooks_->onTransferStarting(pipeline.replyText);
    return stopTail();
  case 200:
    if (command == ftpType) transfer.lastSentType = options.type;
    if (command == ftpFileStructure) transfer.lastSentStructure = options.fileStructure;
    if (command == ftpTransferMode) transfer.lastSentMode = options.transferMode;
    if (command == ftpPBSZ) queueCommand("PROT P", ftpPROT);
    if (command == ftpPROT) queueCommand("USER", ftpUser, login.user);
    return releaseTail();
  case 202:
    return releaseTail();
  case 213:
    transferHooks_->onSizeReply(pipeline.replyText);
    return releaseTail();
  case 220:
    return loginHooks_ ? loginHooks_->onGreeting() : stopTail();
  case 225:
  case 226:
  case 250:
    if (!transfer.completionPending && isTransferVerb(command)) transfer.transferSize = 0;
    return stopTail();
  case 227:
    return command == ftpPassive ? reactToPassive() : stopTail();
  case 230:
  case 231:
  case 232:
    return loginHooks_ ? loginHooks_->onLoggedIn() : stopTail();
  case 234:
  case 334:
    return isAuth(command) ? reactToAuthAccepted() : stopTail();
  case 257:
    return command == ftpPrintDirectory ? reactToPrintDirectory() : stopTail();
  case 331:
  case 333:
    if ((command == ftpUser || command == ftpAccount) && loginHooks_)
      return loginHooks_->onPasswordRequest();
    return stopTail();
  case 332:
    queueCommand("ACCT", ftpAccount, login.account);
    return releaseTail();
  case 350:
    return reactToRestartAccepted();
  default:
    return stopTail();
  }
}

Status Session::reactToPassive() {
  const std::string replyBytes = toCodePage(pipeline.replyText, kTextReplacement);
  const Status parsed = transferHooks_->parsePassiveReply(replyBytes);
  pipeline.replyText.clear();
  if (failed(parsed)) return parsed;
  const Status sent = sendNextCommand();
  if (failed(sent)) return sent;
  if (pipeline.commandQueue.empty()) return transferHooks_->connectPassive();
  return stopTail();
}

Status Session::reactToRestartAccepted() {
  const int32_t answered = pipeline.currentCommand;
  sendNextCommand();
  if (answered == ftpRestart && options.passive) {
    pipeline.replyText.clear();
    return transferHooks_->connectPassive();
  }
  return stopTail();
}

// AUTH accepted: the control connection secures itself before it carries the next command.
// When that fails nothing more is sent, so no credential goes out in the clear.
Status Session::reactToAuthAccepted() {
  const int32_t protocol = pipeline.currentCommand == ftpAuthSsl ? secureAuto : secureTLS;
  if (Status secured = controlConnection.setProtocol(protocol); failed(secured)) {
    clearCommandQueue();
    pipeline.replyText.clear();
    return secured;
  }
  if (options.authentication == atExplicitNormal)
    queueCommand("PBSZ 0", ftpPBSZ);
  else
    queueCommand("USER", ftpUser, login.user);
  return releaseTail();
}

Status Session::reactToPrintDirectory() {
  const std::string& text = pipeline.replyText;
  const size_t open = text.find('"');
  const size_t close = open == std::string::npos ? open : text.find('"', open + 1);
  if (close == std::string::npos)
    caches.currentDirectory.clear();
  else
    caches.currentDirectory =
        fromCodePage(toCodePage(text.substr(open + 1, close - open - 1), kTextReplacement));
  return stopTail();
}

} // namespace kivo::session
