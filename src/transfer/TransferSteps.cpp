// The data steps: one receive into the download target, or one or two sends from the upload
// source, with the per-chunk progress events.
#include "common/CodePage.h"
#include "transfer/ChunkProgress.h"
#include "transfer/DataTransfer.h"

#include <kivoftp/Constants.h>

#include <algorithm>

namespace kivo::transfer {
namespace {

// File uploads are read in blocks of several chunks to save system calls.
constexpr size_t kReadAheadSize = 8 * DataTransfer::sendChunkSize;

} // namespace

DataTransfer::StepResult DataTransfer::receiveStep() {
  transport::SecureTcp& data = session_.dataConnection;
  if (data.State() == tcpClosed) {
    if (state_.transferKind == session::TransferKind::listing) convertListingBytes();
    return {kOk, true};
  }
  if (receiveBuffer_.size() != receiveChunkSize) receiveBuffer_.resize(receiveChunkSize);
  int32_t count = 0;
  state_.receivingData = true;
  Status result = data.Receive(receiveBuffer_.data(), receiveBuffer_.size(), &count);
  state_.receivingData = false;
  if (count > 0) result = writeChunk(receiveBuffer_.data(), static_cast<size_t>(count));
  if (state_.abortRequested) {
    data.Close();
    return {kOk, true};
  }
  return {result, false, static_cast<size_t>(count) == receiveBuffer_.size()};
}

Status DataTransfer::writeChunk(const uint8_t* bytes, size_t count) {
  if (state_.transferKind == session::TransferKind::listing) {
    state_.listingBytes.insert(state_.listingBytes.end(), bytes, bytes + count);
    return kOk;
  }
  if (state_.usesLocalFile) {
    if (!file_.isOpen()) {
      file_ = LocalFile::openForDownload(state_.localFileName, state_.restartMarker);
      if (!file_.isOpen()) return failLocalFile();
    }
    if (!file_.writeAll(bytes, count)) return failLocalFile();
  } else if (resultStream_) {
    size_t written = 0;
    if (Status status = resultStream_->Write(bytes, count, &written); failed(status)) {
      localFailure_ = status;
      session_.dataConnection.Abort();
      return status;
    }
  } else {
    memorySink_.append(bytes, count);
  }
  state_.transferCount += static_cast<int64_t>(count);
  reportChunkProgress();
  return kOk;
}

// A local file that cannot be opened, written or read ends the data flow at once, so that the
// server is not left sending into a connection nobody reads.
Status DataTransfer::failLocalFile() {
  file_.close();
  localFailure_ = session_.reportError(mrFile);
  session_.dataConnection.Abort();
  return localFailure_;
}

void DataTransfer::convertListingBytes() {
  if (state_.listingBytes.empty()) return;
  state_.listingText += fromCodePage(std::string_view(
      reinterpret_cast<const char*>(state_.listingBytes.data()), state_.listingBytes.size()));
  state_.listingBytes.clear();
}

DataTransfer::StepResult DataTransfer::sendStep() {
  transport::SecureTcp& data = session_.dataConnection;
  if (state_.abortRequested) {
    data.Close();
    return {kOk, true};
  }
  if (state_.usesLocalFile && !file_.isOpen()) {
    file_ = LocalFile::openForUpload(state_.localFileName, state_.restartMarker);
    if (!file_.isOpen()) return {failLocalFile(), true};
    state_.localFileName.clear();
    readAheadBegin_ = readAheadEnd_ = 0;
  }

  const bool firstStep = firstSendStep_;
  firstSendStep_ = false;
  const int64_t sentBefore = state_.transferCount;
  bool done = false;
  for (int sends = firstStep ? 2 : 1; sends > 0; --sends) {
    if (pendingSize_ == 0 && !refillSendChunk()) {
      data.Close();
      done = true;
      break;
    }
    if (Status sent = sendPending(); failed(sent))
      return {state_.abortRequested ? kOk : sent, true};
    if (pendingSize_ > 0) break;
    if (!state_.usesLocalFile && state_.transferCount == memorySourceSize()) {
      data.Close();
      done = true;
      break;
    }
  }

  // The first step reports nothing when it moved the whole upload (or an empty file) at once.
  const bool wholeInFirstStep =
      firstStep && done &&
      (state_.usesLocalFile ? state_.transferCount == sentBefore
                            : memorySourceSize() <= static_cast<int64_t>(sendChunkSize));
  if (!wholeInFirstStep) reportChunkProgress();
  return {kOk, done, !done && pendingSize_ == 0};
}

// The next chunk of at most sendChunkSize bytes; false when the source is exhausted.
bool DataTransfer::refillSendChunk() {
  if (!state_.usesLocalFile) {
    const int64_t remaining = memorySourceSize() - state_.transferCount;
    if (remaining <= 0) return false;
    pending_ = storeBytes_.data() + state_.transferCount;
    pendingSize_ = static_cast<size_t>(std::min<int64_t>(remaining, sendChunkSize));
    return true;
  }
  if (readAheadBegin_ == readAheadEnd_) {
    if (readAhead_.size() != kReadAheadSize) readAhead_.resize(kReadAheadSize);
    readAheadBegin_ = 0;
    readAheadEnd_ = file_.read(readAhead_.data(), readAhead_.size());
    if (readAheadEnd_ == 0) return false;
  }
  pending_ = readAhead_.data() + readAheadBegin_;
  pendingSize_ = std::min(readAheadEnd_ - readAheadBegin_, sendChunkSize);
  readAheadBegin_ += pendingSize_;
  return true;
}

// Sends the pending chunk; what the connection does not take stays pending for the next step.
Status DataTransfer::sendPending() {
  int32_t count = 0;
  const Status sent = session_.dataConnection.Send(pending_, pendingSize_, false, &count);
  if (count > 0) {
    state_.transferCount += count;
    pending_ += count;
    pendingSize_ -= static_cast<size_t>(count);
  }
  return sent;
}

void DataTransfer::reportChunkProgress() {
  const int32_t command = session_.pipeline.currentCommand;
  if (command != ftpRetrieve && command != ftpStore && command != ftpStoreUnique &&
      command != ftpAppend)
    return;
  const ChunkProgress p = chunkProgress(Count64(state_.transferCount), Count64(state_.transferSize),
                                        Count64(state_.restartMarker));
  const std::string& reply = session_.pipeline.replyText;
  session_.fireProgress(command, ftpInProgress, reply, p.count, p.size);
  session_.fireProgress64(command, ftpInProgress, reply, p.countLow, p.countHigh, p.sizeLow,
                          p.sizeHigh);
}

} // namespace kivo::transfer
