// Moving the bytes: receives into the download target, sends from the upload source, the
// per-chunk progress events, and the data connection's events.
#include "common/ErrorRecord.h"
#include "session/Session.h"
#include "transfer/ChunkProgress.h"
#include "transfer/ReceiveScratch.h"
#include "transfer/TransferOperation.h"
#include "transfer/ZipTransfer.h"

#include <kivoftp/Constants.h>

#include <algorithm>
#include <utility>

namespace kivo::transfer {
namespace {

using session::Outcome;

// File uploads are read in blocks of several chunks to save system calls.
constexpr size_t kReadAheadSize = 8 * TransferOperation::sendChunkSize;

} // namespace

bool TransferOperation::dataConnectionOpen() const {
  return data_.connection().State() != tcpClosed;
}

void TransferOperation::onDataState() {
  if (ended() || stage_ == Stage::Setup) return;
  const int32_t state = data_.connection().State();
  if (commandsHeld_ && (state == tcpConnected || state == tcpClosed))
    sendHeldCommands(state == tcpConnected);
  if (ended()) return;
  if (state == tcpConnected) {
    if (Status clear = refuseClearData(true); failed(clear)) return;
    keepAliveWhileOpen();
    // An abort closes the data connection at its next step (a download's first receive, an
    // upload's first send).
    startUploadIfReady();
  } else if (state == tcpClosed) {
    onDataClosed();
  }
}

// A handler of this transfer's chunk (Progress, a stream's Write or Read) may run a nested
// wait, in which this connection's events come again: the pass under way takes them up once
// the chunk is handled, so bytes keep their order and a chunk is never overwritten.
class TransferOperation::PumpScope {
public:
  explicit PumpScope(TransferOperation& transfer) : transfer_(transfer) {
    transfer_.pumping_ = true;
  }
  ~PumpScope() { transfer_.pumping_ = false; }
  PumpScope(const PumpScope&) = delete;
  PumpScope& operator=(const PumpScope&) = delete;

  /// The connection's events came during the step: go on even after a short step.
  bool cameAgain() { return std::exchange(transfer_.pumpAgain_, false); }

private:
  TransferOperation& transfer_;
};

void TransferOperation::onDataReceive() {
  if (request_.kind == TransferKind::store) return watchUploadConnection();
  if (pumping_) {
    pumpAgain_ = true;
    return;
  }
  PumpScope pump(*this);
  size_t moved = 0;
  while (!ended() && stage_ != Stage::Finished && request_.kind != TransferKind::store) {
    const int64_t before = transferCount_ + static_cast<int64_t>(listingBytes_.size());
    const Step step = receiveStep();
    moved +=
        static_cast<size_t>(transferCount_ + static_cast<int64_t>(listingBytes_.size()) - before);
    const bool again = pump.cameAgain();
    if (step.done || failed(step.status) || (!step.more && !again) || moved >= bytesPerTurn) return;
  }
}

void TransferOperation::onDataSend() {
  if (pumping_) {
    pumpAgain_ = true;
    return;
  }
  PumpScope pump(*this);
  size_t moved = 0;
  while (!ended() && stage_ != Stage::Finished && request_.kind == TransferKind::store &&
         verbAccepted_ && data_.connection().State() == tcpConnected) {
    const int64_t before = transferCount_;
    const Step step = sendStep();
    moved += static_cast<size_t>(transferCount_ - before);
    if (failed(step.status)) data_.connection().Close();
    const bool again = pump.cameAgain();
    if (step.done || failed(step.status) || (!step.more && !again) || moved >= bytesPerTurn) return;
  }
}

// Errors of the data connection reach the application unless a multi-file operation runs,
// an abort is under way, Abort tore the connections down, or an active-mode listener's refused
// connection is behind it.
void TransferOperation::onDataError(int32_t number, const std::string& description) {
  dataError_ = number;
  dataErrorText_ = description;
  const session::Session& s = session_;
  const bool refusedActive =
      s.dataPorts().activeModeUsed && (number & 0xFFFF) == mrConnectionRefused;
  if (s.multiFileRunning() || abortPending() || s.hardAborted() || refusedActive) return;
  session_.fireError(number, description);
}

// With a clear control connection the application judges every data connection's
// certificate (with no receiver the connection's own verdict stands). With a secure one the
// data connection passes when it passes the connection's own checks (the Security bits, the
// host name given to Login) or presents the very certificate accepted on the control
// connection; anything else fails the transfer.
void TransferOperation::onDataAuthenticate(const std::shared_ptr<Certificate>& remote,
                                           bool trustedRoot, bool validDate, bool validSignature,
                                           bool& valid) {
  const session::Session& s = session_;
  if (s.controlConnection().Protocol() == secureNone)
    return session_.fireAuthenticate(remote, trustedRoot, validDate, validSignature, &valid);
  if (!valid && remote && !s.acceptedServerCertificate().empty())
    valid = remote->Fingerprint() == s.acceptedServerCertificate();
}

TransferOperation::Step TransferOperation::receiveStep() {
  transport::SecureTcp& data = data_.connection();
  if (data.State() == tcpClosed) {
    onDataClosed();
    return {kOk, true};
  }
  const size_t room = allowance(receiveChunkSize);
  if (room == 0) return {kOk, false, false};
  int32_t count = 0;
  Status result = kOk;
  if (const int file = spliceTarget(); file >= 0) {
    result = spliceChunk(file, room, &count);
  } else {
    ReceiveScratch chunk(receiveChunkSize);
    result = data.Receive(chunk.data(), room, &count);
    if (count > 0) {
      touch();
      spend(static_cast<size_t>(count));
      result = writeChunk(chunk.data(), static_cast<size_t>(count));
    }
  }
  // An aborted download drops its data connection at once: what is still on its way (a
  // server that has sent everything, a slow link) is not waited for.
  if (abortPending()) {
    data.Abort();
    return {kOk, true};
  }
  if (ended()) return {result, true};
  if (count == 0 && data.State() == tcpClosed) {
    onDataClosed();
    return {result, true};
  }
  return {result, false, static_cast<size_t>(count) == room && room == receiveChunkSize};
}

Status TransferOperation::writeChunk(const uint8_t* bytes, size_t count) {
  const int64_t limit = session_.options().memoryLimit;
  const bool inMemory = request_.kind == TransferKind::listing ||
                        (!request_.usesLocalFile && !request_.stream && request_.memoryTarget &&
                         !request_.memorySink.discards());
  const int64_t held = request_.kind == TransferKind::listing
                           ? static_cast<int64_t>(listingBytes_.size())
                           : transferCount_;
  if (inMemory && limit > 0 && held + static_cast<int64_t>(count) > limit)
    return failLocally(
        Outcome::error(mrNoBufferSpace, "The download does not fit the memory limit of " +
                                            std::to_string(limit) + " bytes (MemoryLimit)"));
  if (request_.kind == TransferKind::listing) {
    listingBytes_.append(reinterpret_cast<const char*>(bytes), count);
    return kOk;
  }
  if (request_.zip && !request_.zip->passes()) return screenZipChunk(bytes, count);
  if (request_.usesLocalFile) {
    if (!file_.isOpen()) {
      // The temporary archive of a zip download lives in a folder of its own.
      file_ = request_.zip
                  ? LocalFile::createPrivate(request_.localFileName)
                  : LocalFile::openForDownload(request_.localFileName, request_.restartMarker);
      if (!file_.isOpen()) return failLocally(Outcome::error(mrFile));
    }
    if (!file_.writeAll(bytes, count)) return failLocally(Outcome::error(mrFile));
  } else if (request_.stream) {
    size_t written = 0;
    if (Status status = request_.stream->Write(bytes, count, &written); failed(status))
      return failLocally(Outcome::component(status));
  } else {
    request_.memorySink.append(bytes, count);
  }
  transferCount_ += static_cast<int64_t>(count);
  reportChunkProgress();
  return kOk;
}

// A failure on this side (local file, stream, memory limit) is reported at once and ends the
// data flow, so that the server is not left sending into a connection nobody reads; the
// transfer then ends with it once the server has answered.
Status TransferOperation::failLocally(Outcome failure) {
  file_.close();
  session_.report(failure);
  failure.report = Outcome::Report::Told;
  localFailure_ = std::move(failure);
  data_.connection().Abort();
  onDataClosed();
  return localFailure_.status;
}

// The server sends nothing on an upload's data connection: what comes is read only to notice
// its end or a reset at once (also while every byte of the file still waits in the socket's
// buffers), and dropped.
void TransferOperation::watchUploadConnection() {
  if (ended() || stage_ != Stage::Open) return;
  transport::SecureTcp& data = data_.connection();
  uint8_t discard[4096];
  int32_t count = 0;
  do {
    count = 0;
    if (failed(data.Receive(discard, sizeof discard, &count))) return;
  } while (count > 0 && data.State() == tcpConnected);
}

// The source is exhausted: the client's end of the upload goes out (close_notify under TLS,
// then the TCP half-close), and the upload is complete once the server has closed its side in
// turn. That wait is bounded by the transfer's time-out, not by the connection's own.
void TransferOperation::endUpload() {
  halfClosed_ = true;
  data_.connection().setCloseWait(0);
  data_.connection().Close();
}

// An event-driven upload starts once the data connection is up and the server has answered
// the verb: a server that connects at PORT time must not get data before the command.
void TransferOperation::startUploadIfReady() {
  if (request_.kind != TransferKind::store || !verbAccepted_ || !firstSendStep_ ||
      stage_ == Stage::Finished || ended() || data_.connection().State() != tcpConnected)
    return;
  onDataSend();
}

TransferOperation::Step TransferOperation::sendStep() {
  transport::SecureTcp& data = data_.connection();
  if (abortPending()) {
    data.Close();
    return {kOk, true};
  }
  if (request_.usesLocalFile && !file_.isOpen()) {
    file_ = LocalFile::openForUpload(request_.localFileName, request_.restartMarker);
    if (!file_.isOpen()) return {failLocally(Outcome::error(mrFile)), true};
    readAheadBegin_ = readAheadEnd_ = 0;
    chooseFileSend();
  }

  size_t room = allowance(SIZE_MAX);
  if (room == 0) return {kOk, false, false};
  const bool firstStep = firstSendStep_;
  firstSendStep_ = false;
  const int64_t sentBefore = transferCount_;
  const int64_t memorySize = static_cast<int64_t>(request_.storeBytes.size());
  bool done = false;
  for (int sends = firstStep ? 2 : 1; sends > 0; --sends) {
    if (pendingSize_ == 0) {
      const Refill refill =
          sendsFromFile_ ? (refillFileRange() ? Refill::chunk : Refill::end) : refillSendChunk();
      // A local file that cannot be read further fails the upload: its end is not known.
      if (refill == Refill::failed) return {failLocally(Outcome::error(mrFile)), true};
      if (refill == Refill::end) {
        endUpload();
        done = true;
        break;
      }
    }
    const int64_t before = transferCount_;
    if (Status sent = sendsFromFile_ ? sendFileRange(room) : sendPending(room); failed(sent))
      return {abortPending() ? kOk : sent, true};
    const size_t moved = static_cast<size_t>(transferCount_ - before);
    spend(moved);
    room -= std::min(room, moved);
    if (pendingSize_ > 0 || room == 0) break;
    if (!request_.usesLocalFile && transferCount_ == memorySize) {
      endUpload();
      done = true;
      break;
    }
  }
  if (transferCount_ != sentBefore) touch();
  // The first step reports nothing when it moved the whole upload (or an empty file) at once.
  const bool wholeInFirstStep =
      firstStep && done &&
      (request_.usesLocalFile ? transferCount_ == sentBefore
                              : memorySize <= static_cast<int64_t>(sendChunkSize));
  if (!wholeInFirstStep) reportChunkProgress();
  if (done) file_.close();
  return {kOk, done, !done && pendingSize_ == 0 && room > 0};
}

// The next chunk of at most sendChunkSize bytes.
TransferOperation::Refill TransferOperation::refillSendChunk() {
  if (!request_.usesLocalFile) {
    const int64_t remaining = static_cast<int64_t>(request_.storeBytes.size()) - transferCount_;
    if (remaining <= 0) return Refill::end;
    pending_ = request_.storeBytes.data() + transferCount_;
    pendingSize_ = static_cast<size_t>(std::min<int64_t>(remaining, sendChunkSize));
    return Refill::chunk;
  }
  if (readAheadBegin_ == readAheadEnd_) {
    if (readAhead_.size() != kReadAheadSize) readAhead_.resize(kReadAheadSize);
    readAheadBegin_ = readAheadEnd_ = 0;
    const int64_t got = file_.read(readAhead_.data(), readAhead_.size());
    if (got < 0) return Refill::failed;
    if (got == 0) return Refill::end;
    readAheadEnd_ = static_cast<size_t>(got);
  }
  pending_ = readAhead_.data() + readAheadBegin_;
  pendingSize_ = std::min(readAheadEnd_ - readAheadBegin_, sendChunkSize);
  readAheadBegin_ += pendingSize_;
  return Refill::chunk;
}

// Sends the pending chunk (at most most bytes of it); what the connection does not take stays
// pending for the next step.
Status TransferOperation::sendPending(size_t most) {
  int32_t count = 0;
  const Status sent =
      data_.connection().Send(pending_, std::min(pendingSize_, most), false, &count);
  if (count > 0) {
    transferCount_ += count;
    pending_ += count;
    pendingSize_ -= static_cast<size_t>(count);
  }
  return sent;
}

// Per-chunk progress of a file transfer; its reply text is always empty.
void TransferOperation::reportChunkProgress() {
  const int32_t command = session_.pipeline().currentCommand();
  if (!session::isTransferVerb(command)) return;
  const ChunkProgress p = chunkProgress(Count64(transferCount_), Count64(request_.transferSize),
                                        Count64(request_.restartMarker));
  session_.fireProgress(command, ftpInProgress, std::string(), p.count, p.size);
  session_.fireProgress64(command, ftpInProgress, std::string(), p.countLow, p.countHigh, p.sizeLow,
                          p.sizeHigh);
}

} // namespace kivo::transfer
