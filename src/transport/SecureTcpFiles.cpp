// Zero-copy moves between an open connection in the clear and a local file: received bytes
// are spliced into the file, sent bytes go from the file with sendfile. Both keep the event
// bookkeeping of Receive and Send, so the Receive and Send events come as they would.
#include "transport/SecureTcpImpl.h"
#include "transport/zip/UniqueFd.h"

#include <algorithm>

namespace kivo::transport {

bool SecureTcp::MovesFiles() const {
  return impl_->movesFiles();
}

Status SecureTcp::ReceiveToFile(int file, size_t capacity, int32_t* count) {
  int32_t ignored = 0;
  return impl_->receiveToFile(file, capacity, count ? count : &ignored);
}

Status SecureTcp::SendFromFile(int file, int64_t* offset, size_t size, int32_t* count) {
  int32_t ignored = 0;
  if (offset == nullptr) return impl_->fail(mrInvalidParam2);
  return impl_->sendFromFile(file, offset, size, count ? count : &ignored);
}

bool SecureTcp::Impl::movesFiles() const {
  return phase == Phase::Open && channel && channel->zeroCopySocket() >= 0 && !trace.active();
}

Status SecureTcp::Impl::receiveToFile(int file, size_t capacity, int32_t* count) {
  *count = 0;
  if (unread() > 0) {
    const size_t n = std::min(capacity, unread());
    if (!writeAll(file, input.data() + inputStart, n)) return makeError(mrFile);
    *count = static_cast<int32_t>(n);
    consumeInput(n);
    return kOk;
  }
  if (phase != Phase::Open && phase != Phase::ShuttingDown)
    return peerClosed ? kOk : fail(mrNotConnected);
  if (!movesFiles()) return makeError(mrOptionNotSupported);
  if (capacity == 0) return kOk;
  readEdge = false;
  bool fileFailed = false;
  const IoResult io = filePipe.socketToFile(channel->zeroCopySocket(), file, capacity, &fileFailed);
  switch (io.kind) {
  case IoResult::Done:
    lastReceived = Clock::now();
    *count = static_cast<int32_t>(io.bytes);
    if (io.drained && !hangupSeen) kernelMayHaveData = false;
    ++progress;
    return fileFailed ? makeError(mrFile) : kOk;
  case IoResult::EndOfStream:
    lastReceived = Clock::now();
    peerClosedNow();
    return kOk;
  case IoResult::Failed:
    return failAndDrop(io);
  case IoResult::WouldBlock:
    kernelMayHaveData = false;
    return kOk;
  }
  return kOk;
}

Status SecureTcp::Impl::sendFromFile(int file, int64_t* offset, size_t size, int32_t* count) {
  *count = 0;
  if (phase != Phase::Open) return fail(mrNotConnected);
  if (!movesFiles()) return makeError(mrOptionNotSupported);
  // Bytes an earlier Send queued keep their place ahead of the file's.
  if (output.size() > outputStart && !flushOutput()) {
    if (phase != Phase::Open) return makeError(mrNotConnected);
    sendBlocked = true;
    return kOk;
  }
  const IoResult io = FilePipe::fileToSocket(file, channel->zeroCopySocket(), offset, size);
  if (io.kind == IoResult::Failed) return failAndDrop(io);
  if (io.kind == IoResult::EndOfStream) return kOk;
  if (io.kind == IoResult::WouldBlock) {
    sendBlocked = true;
    return kOk;
  }
  *count = static_cast<int32_t>(io.bytes);
  // A short move may mean a full socket or the file's end: the next Send event tells.
  postSend();
  return kOk;
}

} // namespace kivo::transport
