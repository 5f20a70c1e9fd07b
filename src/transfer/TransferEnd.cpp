// Ending a transfer: the teardown once the data connection has closed, the report of the
// final reply, AbortCommand, and every other way out (refusal, lost connection, time-out),
// which all close what the transfer opened.
#include "session/Session.h"
#include "transfer/ListingDelivery.h"
#include "transfer/TransferOperation.h"
#include "transfer/ZipTransfer.h"

#include <kivoftp/Constants.h>

namespace kivo::transfer {

using session::Outcome;

// The data connection has closed: the local file is closed and an in-memory download is
// written to the caller's variable. The listing goes to the collection on completion.
void TransferOperation::onDataClosed() {
  if (stage_ == Stage::Finished) return;
  // An upload is complete only when the server closed its side cleanly after the client's end.
  uploadCut_ = request_.kind == TransferKind::store && !abortPending() &&
               (!halfClosed_ || !data_.connection().ClosedCleanly());
  enter(Stage::Finished);
  keepalive_.stop();
  announcedSize_ = request_.transferSize;
  releaseEndpoints();
  if (request_.zip) settleZipSignature();
  completeIfDone();
}

// Closes the local file, writes what an in-memory download received to the caller's variable,
// and lets go of the in-memory source and the stream.
void TransferOperation::releaseEndpoints() {
  file_.close();
  std::vector<uint8_t>().swap(request_.storeBytes);
  if (request_.memoryTarget) request_.memorySink.commit();
  request_.memoryTarget = false;
  request_.stream.reset();
  pending_ = nullptr;
  pendingSize_ = 0;
}

// A binary download that ended with fewer bytes than the server announced (SIZE or the 150
// text) did not deliver the file.
bool TransferOperation::downloadIsShort(int64_t* expected) const {
  if (request_.kind != TransferKind::retrieve || !binaryType_ || announcedSize_ <= 0) return false;
  *expected = announcedSize_ - (restartSent_ ? request_.restartMarker : 0);
  return transferCount_ < *expected;
}

// The transfer is over once the data connection has closed and the server has answered (all
// the replies an abort is owed included); then the final reply is reported.
void TransferOperation::completeIfDone() {
  if (ended() || stage_ != Stage::Finished) return;
  session::Session& s = session_;
  if (abortPending()) {
    // Aborted: over once nothing of it waits to go out or to be answered.
    if (abortTimer_ != 0 || s.pipeline().owesReplyTo(this) || s.pipeline().queues(this)) return;
    return finish(abortOutcome());
  }
  // Replies to keepalive NOOPs may follow the final reply; the next command waits for them.
  if (!finalReplyArrived_ || s.pipeline().owesKeepaliveTo(this)) return;
  const int32_t command = request_.command;
  if (zipRejected()) {
    s.fireReplyProgress(command, ftpError, finalReply_.text);
    return finish(zipRejection());
  }
  int64_t expected = 0;
  if (localFailure_.failed() || downloadIsShort(&expected)) {
    s.fireReplyProgress(command, ftpError, finalReply_.text);
    if (localFailure_.failed()) return finish(localFailure_);
    return finish(
        Outcome::error(mrProtocol, "Download incomplete: " + std::to_string(transferCount_) +
                                       " of " + std::to_string(expected) + " bytes received"));
  }
  if (dataError_ != 0) {
    // The data connection failed (never came up, or broke, also while the upload's end was
    // awaited): whatever the server says, the transfer did not happen as asked. The
    // connection's Error event has told it already.
    s.fireReplyProgress(command, ftpError, finalReply_.text);
    return finish(Outcome::relayed(dataError_, dataErrorText_));
  }
  if (uploadCut_) {
    s.fireReplyProgress(command, ftpError, finalReply_.text);
    return finish(Outcome::error(mrConnectionAborted,
                                 "The server closed the data connection before the upload was "
                                 "complete (" +
                                     std::to_string(transferCount_) + " bytes sent)"));
  }
  if (!placeDownloadedFile()) {
    s.fireReplyProgress(command, ftpError, finalReply_.text);
    return finish(Outcome::error(mrFile));
  }
  // The listing is parsed once, in the code page it came in.
  if (request_.kind == TransferKind::listing && !s.hardAborted())
    deliverListing(s, request_.machineListing, std::move(listingBytes_));
  std::string().swap(listingBytes_);
  if (Outcome unpacked = extractZipDownload(); unpacked.failed()) {
    s.fireReplyProgress(command, ftpError, finalReply_.text);
    return finish(std::move(unpacked));
  }
  request_.transferSize = 0;
  // The transfer has ended once its final event is delivered: a handler may start the next.
  finish(Outcome::ok());
  report(finalReply_);
}

// A completed download to a local file takes the file's name only now: the file of that name
// stays as it was on every other way out. One that brought no byte makes the file empty
// (unless it was restarted: then the file is left as it was).
bool TransferOperation::placeDownloadedFile() {
  if (request_.kind != TransferKind::retrieve || !request_.usesLocalFile) return true;
  if (file_.writesBeside()) return file_.replaceTarget();
  if (transferCount_ == 0 && request_.restartMarker == 0)
    return LocalFile::createEmpty(request_.localFileName);
  return true;
}

bool TransferOperation::abortPending() const {
  return aborting_ || session_.abortRequested();
}

Outcome TransferOperation::abortOutcome() const {
  return zipRejected() ? zipRejection() : Outcome::error(mrAbort);
}

Status TransferOperation::abort() {
  session::Session& s = session_;
  Status result = kOk;
  keepalive_.stop();
  if (commandsHeld_) {
    // Nothing of the transfer has reached the server beyond PASV: there is nothing to abort.
    commandsHeld_ = false;
    s.pipeline().dropQueued(this);
    s.requestAbort();
    tearDown(abortOutcome());
    return kOk;
  }
  if (dataConnectionOpen() && !aborting_) {
    aborting_ = true;
    s.pipeline().dropQueued(this);
    // Under TLS there is no urgent data, and the Synch bytes would reach the server's command
    // reader in-band ahead of ABOR: a secured control connection sends ABOR alone.
    if (s.options().useIpSync && !s.controlConnection().Secured()) {
      // The Telnet Synch: IAC IP in-band, then IAC DM as urgent data; ABOR follows after a
      // pause, from a timer, so nothing else on the thread waits meanwhile.
      static constexpr uint8_t interruptProcess[] = {255, 244};
      static constexpr uint8_t dataMark[] = {255, 242};
      s.pipeline().sendBytes(interruptProcess, sizeof interruptProcess, false);
      result = s.pipeline().sendBytes(dataMark, sizeof dataMark, true);
      abortTimer_ = s.loop().startTimer(100, [this](uint32_t id) {
        session_.loop().killTimer(id);
        abortTimer_ = 0;
        sendAbort();
      });
    } else {
      result = s.pipeline().sendAhead("ABOR", ftpAbort, this);
    }
  }
  data_.listener().Close();
  s.requestAbort();
  return result;
}

void TransferOperation::sendAbort() {
  if (ended()) return;
  session_.pipeline().sendAhead("ABOR", ftpAbort, this);
  completeIfDone();
}

// Every other way out: the data connection, the listener and the local endpoint are let go.
void TransferOperation::tearDown(Outcome outcome) {
  if (data_.connection().State() != tcpClosed) data_.connection().Abort();
  data_.listener().Close();
  enter(Stage::Finished);
  keepalive_.stop();
  releaseEndpoints();
  finish(std::move(outcome));
}

// The local file is closed and the temporary archive of a zip transfer goes with the
// transfer, whichever way it ended.
void TransferOperation::onEnded() {
  keepalive_.stop();
  file_.discard();
  data_.connection().setCloseWait(transport::SecureTcp::defaultCloseWaitMs);
  if (request_.zip) request_.zip->tempArchive.reset();
}

void TransferOperation::abandon() {
  tearDown(Outcome::component(makeError(mrAbort)));
}

void TransferOperation::onControlLost(Outcome why) {
  tearDown(std::move(why));
}

// A transfer that was being aborted ends as aborted, also when the server never answers ABOR.
void TransferOperation::onTimeout(Outcome why) {
  if (abortPending()) why = abortOutcome();
  tearDown(std::move(why));
}

} // namespace kivo::transfer
