// Moving bytes: sends straight to the channel (queueing what the socket cannot take yet),
// receives from the buffer first and otherwise straight into the caller's memory, line reads
// over the buffer, and the Receive/Send events.
#include "transport/LoopProbe.h"
#include "transport/SecureTcpImpl.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>
#include <optional>

namespace kivo::transport {

Status SecureTcp::Impl::send(const uint8_t* data, size_t size, bool urgent, int32_t* count,
                             bool secret) {
  *count = 0;
  if (switchingSecurity()) return queueWhileSecuring(data, size, count);
  if (phase != Phase::Open) return fail(mrNotConnected);
  if (size == 0) return kOk;
  // TLS has no urgent data (a TCP urgent byte would break its records): the bytes go in-band.
  if (urgent && tlsChannel() != nullptr) urgent = false;
  sendingSecret = secret;
  Status status = timeout == 0        ? sendNow(data, size, urgent, count)
                  : blockingDepth > 0 ? fail(mrBlocked)
                                      : sendBlocking(data, size, urgent, count);
  sendingSecret = false;
  if (*count > 0) spin.sent(Clock::now());
  return status;
}

Status SecureTcp::Impl::sendNow(const uint8_t* data, size_t size, bool urgent, int32_t* count) {
  size_t taken = 0;
  if (output.size() == outputStart) {
    IoResult io = channel->write(data, size, urgent);
    if (io.kind == IoResult::Failed) return failAndDrop(io);
    if (io.kind == IoResult::Done) taken = io.bytes;
    if (taken < size && !urgent) {
      clearOutput();
      queueOutput(data + taken, size - taken, sendingSecret);
      taken = size;
    }
  } else if (!urgent) {
    size_t pending = output.size() - outputStart;
    size_t room = static_cast<size_t>(sendChunk) > pending ? sendChunk - pending : 0;
    taken = std::min(room, size);
    queueOutput(data, taken, sendingSecret);
  }
  trace.sent(data, taken, sendingSecret);
  *count = static_cast<int32_t>(taken);
  if (output.size() > outputStart)
    sendBlocked = true;
  else
    postSend();
  return kOk;
}

Status SecureTcp::Impl::sendBlocking(const uint8_t* data, size_t size, bool urgent,
                                     int32_t* count) {
  BlockingScope scope(*this);
  auto until = deadline();
  auto writableOrClosed = [this] { return writeEdge || phase != Phase::Open; };
  while (output.size() > outputStart) {
    writeEdge = false;
    if (flushOutput()) break;
    if (phase != Phase::Open) return fail(mrNotConnected);
    Wait outcome = waitUntil(writableOrClosed, until);
    if (outcome == Wait::Gone) return makeError(mrAbort);
    if (outcome == Wait::TimedOut) return fail(mrTimeout);
  }
  size_t sent = 0;
  while (sent < size) {
    writeEdge = false;
    IoResult io = channel->write(data + sent, size - sent, urgent);
    if (io.kind == IoResult::Done) {
      trace.sent(data + sent, io.bytes, sendingSecret);
      sent += io.bytes;
      *count = static_cast<int32_t>(sent);
      continue;
    }
    if (io.kind == IoResult::Failed) return failAndDrop(io);
    Wait outcome = waitUntil(writableOrClosed, until);
    if (outcome == Wait::Gone) return makeError(mrAbort);
    if (outcome == Wait::TimedOut) return fail(mrTimeout);
    if (phase != Phase::Open) return fail(mrNotConnected);
  }
  return kOk;
}

void SecureTcp::Impl::queueOutput(const uint8_t* data, size_t size, bool secret) {
  if (size == 0) return;
  const bool wiped = outputSecret || secret;
  outputSecret = wiped;
  if (!wiped || output.size() + size <= output.capacity()) {
    output.insert(output.end(), data, data + size);
    return;
  }
  std::vector<uint8_t> larger;
  larger.reserve(std::max(output.size() + size, 2 * output.capacity()));
  larger.assign(output.begin(), output.end());
  larger.insert(larger.end(), data, data + size);
  OPENSSL_cleanse(output.data(), output.size());
  output.swap(larger);
}

void SecureTcp::Impl::clearOutput() {
  // Queued bytes of a secret line (a password) do not stay behind in freed memory.
  if (outputSecret) OPENSSL_cleanse(output.data(), output.size());
  outputSecret = false;
  output.clear();
  outputStart = 0;
}

bool SecureTcp::Impl::flushOutput() {
  while (output.size() > outputStart) {
    IoResult io = channel->write(output.data() + outputStart, output.size() - outputStart, false);
    if (io.kind == IoResult::WouldBlock) {
      sendBlocked = true;
      return false;
    }
    if (io.kind == IoResult::Failed) {
      if (phase == Phase::Negotiating)
        connectFailed(io.error);
      else
        failAndDrop(io);
      return false;
    }
    outputStart += io.bytes;
  }
  clearOutput();
  if (phase == Phase::ShuttingDown) finishGracefulClose();
  return true;
}

Status SecureTcp::Impl::receive(uint8_t* buffer, size_t capacity, int32_t* count) {
  *count = 0;
  if (unread() > 0) {
    size_t n = std::min(capacity, unread());
    std::memcpy(buffer, input.data() + inputStart, n);
    trace.received(buffer, n);
    *count = static_cast<int32_t>(n);
    consumeInput(n);
    return kOk;
  }
  if (switchingSecurity()) return kOk; // nothing readable until the handshake ends
  if (phase != Phase::Open && phase != Phase::ShuttingDown)
    return peerClosed ? kOk : fail(mrNotConnected);
  if (capacity == 0) return kOk;
  bool blocking = timeout != 0;
  std::optional<BlockingScope> scope;
  if (blocking)
    if (Status refused = enterBlockingRead(&scope); refused != kOk) return refused;
  auto until = deadline();
  for (;;) {
    readEdge = false;
    IoResult io = channel->read(buffer, capacity);
    switch (io.kind) {
    case IoResult::Done:
      spin.answered(Clock::now());
      trace.received(buffer, io.bytes);
      *count = static_cast<int32_t>(io.bytes);
      if (io.drained && !hangupSeen) kernelMayHaveData = false;
      ++progress;
      return kOk;
    case IoResult::EndOfStream:
      peerClosedNow();
      return kOk;
    case IoResult::Failed:
      return failAndDrop(io);
    case IoResult::WouldBlock:
      kernelMayHaveData = false;
      break;
    }
    if (!blocking) return kOk;
    Wait outcome = awaitInput(until);
    if (outcome == Wait::Gone) return makeError(mrAbort);
    if (outcome == Wait::TimedOut) return fail(mrTimeout);
    if (phase != Phase::Open && phase != Phase::ShuttingDown) return kOk;
  }
}

Status SecureTcp::Impl::receiveLine(std::vector<uint8_t>* line, const std::string& terminator,
                                    int32_t* count) {
  *count = 0;
  line->clear();
  if (terminator.empty()) return fail(mrInvalidParam2);
  bool blocking = timeout != 0;
  std::optional<BlockingScope> scope;
  if (blocking)
    if (Status refused = enterBlockingRead(&scope); refused != kOk) return refused;
  auto until = deadline();
  for (;;) {
    auto begin = input.begin() + static_cast<std::ptrdiff_t>(inputStart);
    auto found = std::search(begin, input.end(), terminator.begin(), terminator.end());
    if (found != input.end()) {
      size_t length = static_cast<size_t>(found - begin) + terminator.size();
      if (length > maxLineLength) {
        consumeInput(length);
        return fail(mrProtocol);
      }
      line->assign(begin, begin + static_cast<std::ptrdiff_t>(length));
      trace.received(line->data(), length);
      *count = static_cast<int32_t>(length);
      consumeInput(length);
      return kOk;
    }
    if (unread() > maxLineLength) {
      consumeInput(unread());
      return fail(mrProtocol);
    }
    if (switchingSecurity()) return kOk; // nothing readable until the handshake ends
    if (phase != Phase::Open && phase != Phase::ShuttingDown && !peerClosed)
      return fail(mrNotConnected);
    if (peerClosed) return failAndDrop(mrConnectionReset);
    readEdge = false;
    IoResult io = fillInput();
    if (io.kind == IoResult::Done) continue;
    if (io.kind == IoResult::Failed) return failAndDrop(io);
    if (io.kind == IoResult::EndOfStream) {
      peerClosedNow();
      continue;
    }
    kernelMayHaveData = false;
    if (!blocking) return kOk;
    Wait outcome = awaitInput(until);
    if (outcome == Wait::Gone) return makeError(mrAbort);
    if (outcome == Wait::TimedOut) return fail(mrTimeout);
  }
}

Status SecureTcp::Impl::enterBlockingRead(std::optional<BlockingScope>* scope) {
  if (blockingDepth > 0) return fail(mrBlocked);
  scope->emplace(*this);
  return serveLoopIfBusy() == Wait::Gone ? makeError(mrAbort) : kOk;
}

SecureTcp::Impl::Wait SecureTcp::Impl::serveLoopIfBusy() {
  if (!loopHasWorkBesides(loop, watchId, Clock::now())) return Wait::Done;
  auto token = alive;
  loop.runOnce(0);
  return *token ? Wait::Done : Wait::Gone;
}

// A blocking read polls for the answer to what was just sent while answers keep coming fast,
// and otherwise sleeps in the loop until the connection is readable.
SecureTcp::Impl::Wait SecureTcp::Impl::awaitInput(Clock::time_point until) {
  if (spin.polls(Clock::now())) return serveLoopIfBusy();
  return waitUntil(
      [this] { return readEdge || (phase != Phase::Open && phase != Phase::ShuttingDown); }, until);
}

IoResult SecureTcp::Impl::fillInput() {
  if (inputStart > 0 && inputStart == input.size()) {
    input.clear();
    inputStart = 0;
  } else if (inputStart >= 65536) {
    input.erase(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(inputStart));
    inputStart = 0;
  }
  size_t chunk = std::max<size_t>(static_cast<size_t>(receiveChunk), 4096);
  size_t old = input.size();
  input.resize(old + chunk);
  IoResult io = channel->read(input.data() + old, chunk);
  input.resize(old + (io.kind == IoResult::Done ? io.bytes : 0));
  if (io.kind == IoResult::Done) {
    spin.answered(Clock::now());
    if (io.drained && !hangupSeen) kernelMayHaveData = false;
    ++progress;
  }
  return io;
}

void SecureTcp::Impl::consumeInput(size_t bytes) {
  if (bytes == 0) return;
  inputStart += bytes;
  ++progress;
  if (inputStart == input.size()) {
    input.clear();
    inputStart = 0;
  }
  if (peerClosed && unread() == 0 && phase == Phase::Open) {
    closeSocket(false);
    phase = Phase::Idle;
    setState(tcpClosed);
  }
}

void SecureTcp::Impl::peerClosedNow() {
  peerClosed = true;
  kernelMayHaveData = false;
  if (unread() > 0 && phase == Phase::Open) {
    setState(tcpClosing);
    postReceive();
    return;
  }
  closeSocket(false);
  phase = Phase::Idle;
  clearOutput();
  setState(tcpClosed);
}

void SecureTcp::Impl::onReadiness(uint32_t readiness) {
  auto token = alive;
  bool readable = readiness & (EventLoop::Readable | EventLoop::Hangup | EventLoop::Failure);
  bool writable = readiness & (EventLoop::Writable | EventLoop::Hangup | EventLoop::Failure);
  if (readable) {
    readEdge = true;
    kernelMayHaveData = true;
  }
  // After the peer's close a short read no longer means drained: the end of stream waits.
  if (readiness & (EventLoop::Hangup | EventLoop::Failure)) hangupSeen = true;
  if (writable) writeEdge = true;
  switch (phase) {
  case Phase::Connecting:
    if (writable) finishConnect();
    return;
  case Phase::Negotiating:
    driveNegotiation();
    return;
  case Phase::Securing:
    driveHandshake();
    return;
  case Phase::Unsecuring:
    driveEndTls();
    return;
  case Phase::Lingering:
    if (readable) finishGracefulClose();
    return;
  case Phase::Open:
  case Phase::ShuttingDown:
    break;
  default:
    return;
  }
  if (writable && output.size() > outputStart)
    flushOutput();
  else if (writable && phase == Phase::ShuttingDown)
    finishGracefulClose(); // close_notify waited for room
  if (!*token) return;
  if (writable && sendBlocked && output.size() == outputStart && phase == Phase::Open) {
    sendBlocked = false;
    postSend();
  }
  if (!readable || phase != Phase::Open) return;
  // Bytes that arrive are handled in the turn they arrive; inside a blocking call the event
  // waits until the call is over (its scope posts it then).
  if (blockingDepth == 0 && !receivePosted)
    deliverReceive();
  else
    postReceive();
}

void SecureTcp::Impl::postReceive() {
  if (receivePosted) return;
  receivePosted = true;
  loop.post([this, token = alive] {
    if (!*token) return;
    receivePosted = false;
    deliverReceive();
  });
}

void SecureTcp::Impl::deliverReceive() {
  if (phase != Phase::Open || events == nullptr || blockingDepth > 0) return;
  if (unread() == 0 && !kernelMayHaveData) return;
  auto token = alive;
  uint64_t before = progress;
  events->onReceive();
  if (!*token) return;
  if (phase == Phase::Open && (unread() > 0 || kernelMayHaveData) && progress != before)
    postReceive();
}

void SecureTcp::Impl::postSend() {
  if (sendPosted) return;
  sendPosted = true;
  loop.post([this, token = alive] {
    if (!*token) return;
    sendPosted = false;
    if (phase == Phase::Open && events != nullptr && blockingDepth == 0) events->onSend();
  });
}

SecureTcp::Impl::BlockingScope::~BlockingScope() {
  if (!*alive_) return;
  if (--impl_.blockingDepth == 0 && (impl_.unread() > 0 || impl_.kernelMayHaveData))
    impl_.postReceive();
}

} // namespace kivo::transport
