// Zero-copy transfers: a download to a local file is spliced from the data connection into
// the file, an upload from a local file goes with sendfile, both inside the kernel. Only in
// the clear (the connection says whether it can) and never for zip mode; the steps, their
// per-turn bound and their progress events stay those of the copy path.
#include "session/Session.h"
#include "transfer/TransferOperation.h"

#include <kivoftp/Constants.h>

#include <algorithm>

namespace kivo::transfer {

using session::Outcome;

// The first chunk of a download goes the copy way and opens the file only when bytes have
// come (a transfer that brings none leaves an existing file alone); the rest is spliced. A
// Stream that offers FileSink is spliced into whenever it names a descriptor.
int TransferOperation::spliceTarget() const {
  if (!session_.options().zeroCopy || request_.kind != TransferKind::retrieve || request_.zip ||
      !data_.connection().MovesFiles())
    return -1;
  if (request_.usesLocalFile) return file_.isOpen() ? file_.descriptor() : -1;
  FileSink* sink = dynamic_cast<FileSink*>(request_.stream.get());
  return sink != nullptr ? sink->Descriptor() : -1;
}

Status TransferOperation::spliceChunk(int file, size_t capacity, int32_t* count) {
  const Status received = data_.connection().ReceiveToFile(file, capacity, count);
  if (*count > 0) {
    touch();
    spend(static_cast<size_t>(*count));
    if (!request_.usesLocalFile)
      dynamic_cast<FileSink&>(*request_.stream).Spliced(static_cast<size_t>(*count));
  }
  if (received == makeError(mrFile)) return failLocally(Outcome::error(mrFile));
  if (*count > 0) {
    transferCount_ += *count;
    reportChunkProgress();
  }
  return received;
}

// Decided once the upload's file is open: the connection is up by then.
void TransferOperation::chooseFileSend() {
  sendsFromFile_ = session_.options().zeroCopy && !request_.zip && data_.connection().MovesFiles();
  if (!sendsFromFile_) return;
  sendOffset_ = request_.restartMarker;
  sendEnd_ = file_.size();
}

// The next chunk as a range of the file; false when the file has no byte left (a file that
// grew since is sent to its new end, as reading it would).
bool TransferOperation::refillFileRange() {
  if (sendOffset_ >= sendEnd_) {
    sendEnd_ = file_.size();
    if (sendEnd_ <= sendOffset_) return false;
  }
  pendingSize_ = static_cast<size_t>(std::min<int64_t>(sendEnd_ - sendOffset_, sendChunkSize));
  return true;
}

// Sends the pending range (at most most bytes of it); what the socket does not take stays
// pending for the next step.
Status TransferOperation::sendFileRange(size_t most) {
  int32_t count = 0;
  const Status sent = data_.connection().SendFromFile(file_.descriptor(), &sendOffset_,
                                                      std::min(pendingSize_, most), &count);
  if (count > 0) {
    transferCount_ += count;
    pendingSize_ -= static_cast<size_t>(count);
  } else if (!failed(sent) && file_.size() <= sendOffset_) {
    // The file shrank under the upload: it ends here.
    sendEnd_ = sendOffset_;
    pendingSize_ = 0;
  }
  return sent;
}

} // namespace kivo::transfer
