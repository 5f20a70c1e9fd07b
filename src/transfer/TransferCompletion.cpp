// Driving a transfer to its end: the blocking loop, the teardown, the completion replies and
// data events of event-driven operation, and AbortCommand.
#include "transfer/DataTransfer.h"
#include "transfer/ReplySizes.h"

#include <kivoftp/Constants.h>

#include <chrono>
#include <thread>

namespace kivo::transfer {
namespace {

// While whole chunks keep moving, a few steps run per data event: bytes that can move now move
// now instead of after another turn of the loop.
constexpr int kStepsPerEvent = 16;

} // namespace

Status DataTransfer::blockingTransfer() {
  transport::SecureTcp& data = session_.dataConnection;
  Status result = session_.waitForReply(150);
  if (failed(result)) {
    if (data.State() != tcpClosed) data.Abort();
    abandonTransfer();
    return result;
  }
  if (!session_.options.passive) {
    if (result = acceptBlocking(); failed(result)) {
      abandonTransfer();
      return result;
    }
  }

  const bool storing = state_.transferKind == session::TransferKind::store;
  StepResult step;
  do {
    step = storing ? sendStep() : receiveStep();
  } while (!step.done && !failed(step.status));
  if (failed(step.status) && data.State() != tcpClosed) data.Abort();
  announcedSize_ = state_.transferSize;
  finishTransfer();

  result = session_.waitForReply(226);
  if (state_.abortRequested) result = session_.waitForReply(226);
  if (result == 0 && session_.pipeline.currentCommand == ftpRetrieve && state_.transferCount == 0)
    createEmptyDownloadFile();
  if (state_.zipFailed) {
    state_.zipFailed = false;
    return session_.reportError(zipError, "File is not a valid Zip archive");
  }
  if (state_.abortRequested) return session_.reportError(mrAbort);
  // A local failure (already reported) explains the server's reply to the broken transfer.
  return failed(localFailure_) ? localFailure_ : result;
}

// The teardown once the data connection has closed: a listing goes to the collection (unless
// aborted), a file is closed, in-memory data is written to the caller's variable.
void DataTransfer::finishTransfer() {
  if (!started_ || finished_) return;
  finished_ = true;
  if (state_.transferKind == session::TransferKind::listing) {
    convertListingBytes();
    if (!state_.abortRequested && !session_.hardAborted)
      session_.listing->put_Text(state_.listingText);
    state_.listingText.clear();
    return;
  }
  releaseEndpoints();
}

// Ends a transfer that moved no data to completion (refused, or its connection failed).
void DataTransfer::abandonTransfer() {
  finished_ = true;
  releaseEndpoints();
}

// Closes the local file, writes what an in-memory download received to the caller's variable,
// and lets go of the in-memory source and the stream.
void DataTransfer::releaseEndpoints() {
  file_.close();
  std::vector<uint8_t>().swap(storeBytes_);
  if (memoryTarget_) memorySink_.commit();
  memoryTarget_ = false;
  resultStream_.reset();
  pending_ = nullptr;
  pendingSize_ = 0;
}

// A binary download that ended with fewer bytes than the server announced (SIZE or the 150
// text) did not deliver the file; what arrived stays so that a restart can complete it.
bool DataTransfer::downloadIsShort(int64_t* expected) const {
  if (state_.transferKind != session::TransferKind::retrieve || !binaryType_ || announcedSize_ <= 0)
    return false;
  *expected = announcedSize_ - (restartSent_ ? state_.restartMarker : 0);
  return state_.transferCount < *expected;
}

Status DataTransfer::reportIncompleteDownload(int64_t expected) {
  return session_.reportError(mrProtocol,
                              "Download incomplete: " + std::to_string(state_.transferCount) +
                                  " of " + std::to_string(expected) + " bytes received");
}

Status DataTransfer::completeTransfer() {
  if (!session_.blockingMode()) handleDataClosed(true);
  return reportFailedCompletion();
}

Status DataTransfer::reportFailedCompletion() {
  const int32_t command = session_.pipeline.currentCommand;
  const bool transferVerb = command == ftpRetrieve || command == ftpStore ||
                            command == ftpStoreUnique || command == ftpAppend;
  int64_t expected = 0;
  if (!finished_ || !transferVerb || state_.abortRequested ||
      (!failed(localFailure_) && !downloadIsShort(&expected)))
    return kOk;
  const std::string reply =
      state_.completionPending ? state_.pendingCompletionReply : session_.pipeline.replyText;
  session_.fireReplyProgress(command, ftpError, reply);
  const Status failure = failed(localFailure_) ? localFailure_ : reportIncompleteDownload(expected);
  // Reported once: a later final reply (to ABOR, say) is not this transfer's.
  localFailure_ = 0;
  announcedSize_ = 0;
  return failure;
}

void DataTransfer::onTransferStarting(const std::string& replyText) {
  verbAccepted_ = true;
  if (state_.transferKind == session::TransferKind::retrieve && state_.transferSize == 0)
    state_.transferSize = sizeFromOpeningReply(replyText);
  startUploadIfReady();
}

void DataTransfer::onSizeReply(const std::string& replyText) {
  state_.transferSize = sizeFromSizeReply(replyText);
}

void DataTransfer::createEmptyDownloadFile() {
  if (!state_.usesLocalFile || state_.restartMarker != 0) return;
  if (!LocalFile::createEmpty(state_.localFileName)) localFailure_ = session_.reportError(mrFile);
}

void DataTransfer::onDataState() {
  if (session_.blockingMode()) return;
  const int32_t dataState = session_.dataConnection.State();
  if (dataState == tcpConnected) startUploadIfReady();
  if (dataState == tcpClosed) handleDataClosed(false);
}

// An event-driven upload starts once the data connection is up and the server has answered
// the verb: a server that connects at PORT time must not get data before the command.
void DataTransfer::startUploadIfReady() {
  if (session_.blockingMode() || state_.transferKind != session::TransferKind::store ||
      !verbAccepted_ || !firstSendStep_ || finished_ ||
      session_.dataConnection.State() != tcpConnected)
    return;
  if (StepResult step = sendStep(); failed(step.status)) session_.dataConnection.Close();
}

// The data connection has closed. Its State event may come after the final reply has found it
// closed, so whichever comes first tears the transfer down and reports what was waiting. A
// State event counts only once this transfer has opened its data connection (an earlier close
// may still be on its way); the final reply ends the transfer in any case.
void DataTransfer::handleDataClosed(bool finalReply) {
  if (!started_ || finished_ || !(dataOpened_ || finalReply)) return;
  announcedSize_ = state_.transferSize;
  finishTransfer();
  if (state_.completionPending) {
    const int32_t command = session_.pipeline.currentCommand;
    if (state_.transferCount == 0 && command == ftpRetrieve) createEmptyDownloadFile();
    const bool failedTransfer = failed(reportFailedCompletion());
    state_.completionPending = false;
    state_.transferSize = 0;
    if (!failedTransfer) {
      const int32_t status = session_.pipeline.commandQueue.empty() ? ftpOk : ftpInProgress;
      session_.fireReplyProgress(command, status, state_.pendingCompletionReply);
    }
    state_.pendingCompletionReply.clear();
  }
  if (state_.abortRequested) session_.reportError(mrAbort);
}

// A refusal ended the transfer's command sequence: its data connection is of no further use and
// its endpoints are let go; a listing leaves the collection as it was.
void DataTransfer::onSequenceRefused() {
  if (session_.blockingMode() || !started_ || finished_) return;
  if (session_.dataConnection.State() != tcpClosed) session_.dataConnection.Abort();
  abandonTransfer();
}

void DataTransfer::onDataReceive() {
  for (int i = 0; i < kStepsPerEvent; ++i) {
    if (session_.blockingMode() || !started_ || finished_) return;
    const StepResult step = receiveStep();
    if (step.done || failed(step.status) || !step.more) return;
  }
}

void DataTransfer::onDataSend() {
  for (int i = 0; i < kStepsPerEvent; ++i) {
    if (session_.blockingMode() || state_.transferKind != session::TransferKind::store ||
        !started_ || finished_ || session_.dataConnection.State() != tcpConnected)
      return;
    const StepResult step = sendStep();
    if (failed(step.status)) session_.dataConnection.Close();
    if (step.done || failed(step.status) || !step.more) return;
  }
}

void DataTransfer::onDataError(int32_t number, const std::string& description) {
  const bool refusedActive = state_.activeModeUsed && (number & 0xFFFF) == mrConnectionRefused;
  if (session_.multiFileRunning || state_.receivingData || state_.abortRequested ||
      session_.hardAborted || refusedActive)
    return;
  session_.fireError(number, description);
}

// With a secure control connection the data connection's certificate is judged by the
// connection's own checks (the Security setting); otherwise the application decides.
void DataTransfer::onDataAuthenticate(const std::shared_ptr<Certificate>& remote, bool trustedRoot,
                                      bool validDate, bool validSignature, bool& valid) {
  if (session_.controlConnection.Protocol() == secureNone)
    session_.fireAuthenticate(remote, trustedRoot, validDate, validSignature, &valid);
}

Status DataTransfer::abortCommand() {
  Status result = kOk;
  if (session_.dataConnection.State() != tcpClosed) {
    transport::SecureTcp& control = session_.controlConnection;
    session_.clearCommandQueue();
    const bool blocking = session_.blockingMode();
    if (blocking) control.setTimeout(0);
    int32_t count = 0;
    if (session_.options.useIpSync) {
      static constexpr uint8_t interruptProcess[] = {255, 244};
      static constexpr uint8_t dataMark[] = {255, 242};
      control.Send(interruptProcess, sizeof interruptProcess, false, &count);
      control.Send(dataMark, sizeof dataMark, true, &count);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    static constexpr char abort[] = "ABOR\r\n";
    result = control.Send(reinterpret_cast<const uint8_t*>(abort), sizeof abort - 1, false, &count);
    session_.pipeline.currentCommand = ftpAbort;
    if (blocking) control.setTimeout(session_.options.timeOut);
  }
  session_.listener.Close();
  state_.abortRequested = true;
  return result;
}

void DataTransfer::onRelease() {
  if (!file_.isOpen()) return;
  session_.dataConnection.Abort();
  finishTransfer();
}

} // namespace kivo::transfer
