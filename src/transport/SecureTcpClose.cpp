// Closing (graceful: flush, half-close, wait for the peer's end; immediate: drop at once),
// state changes with their events, failures with their Error events, and blocking waits.
#include "transport/SecureTcpImpl.h"

#include "transport/MessageTable.h"

#include <sys/socket.h>
#include <unistd.h>

#include <climits>

namespace kivo::transport {

namespace {

const char kResetWhileClosing[] =
    "The connection was reset while it was being closed: the peer may not have received "
    "everything that was sent.";

} // namespace

SecureTcp::Impl::~Impl() {
  *alive = false;
  resolving.reset();
  attempts.reset();
  closeSocket(false);
}

Status SecureTcp::Impl::close() {
  switch (phase) {
  case Phase::Idle:
    return kOk;
  case Phase::Resolving:
  case Phase::Connecting:
  case Phase::Negotiating:
  case Phase::Securing:
  case Phase::Unsecuring:
    return abort();
  case Phase::Open:
    closedCleanly = false;
    if (peerClosed) return abort(); // the peer ended first: not a clean close of ours
    phase = Phase::ShuttingDown;
    setState(tcpClosing);
    if (output.size() == outputStart) finishGracefulClose();
    break;
  case Phase::ShuttingDown:
  case Phase::Lingering:
    break;
  }
  if (timeout == 0 || blockingDepth > 0 || phase != Phase::ShuttingDown) return kOk;
  BlockingScope scope(*this);
  Wait outcome = waitUntil([this] { return phase != Phase::ShuttingDown; }, deadline());
  if (outcome == Wait::Gone) return makeError(mrAbort);
  if (outcome == Wait::Done) return kOk;
  closeSocket(true);
  phase = Phase::Idle;
  setState(tcpClosed);
  return fail(mrTimeout);
}

// Our side ends (close_notify under TLS, then the TCP half-close) once everything queued has
// gone out; what the peer still sends is read and dropped until its own end. That end is clean
// when the peer closes after ours (under TLS with or without its close_notify: its TCP end is
// what says it read ours). A peer that ended before ours, a reset or a failure make the close
// not clean; a reset or a failure also raise an Error event.
void SecureTcp::Impl::finishGracefulClose() {
  int32_t error = 0;
  if (phase == Phase::ShuttingDown) {
    const Drain before = drainInput(&error);
    if (before != Drain::Pending) {
      closeEnded(false);
      if (before == Drain::Failed) raiseError(error, kResetWhileClosing);
      return;
    }
    if (!channel->shutdownSend()) return;
    phase = Phase::Lingering;
    if (closeWaitMs > 0)
      lingerTimer = loop.startTimer(closeWaitMs, [this, token = alive](uint32_t) {
        if (*token) closeEnded(false);
      });
  }
  const Drain after = drainInput(&error);
  if (after == Drain::Pending) return;
  closeEnded(after == Drain::Ended);
  if (after == Drain::Failed) raiseError(error, kResetWhileClosing);
}

SecureTcp::Impl::Drain SecureTcp::Impl::drainInput(int32_t* error) {
  uint8_t discard[4096];
  for (;;) {
    const IoResult io = channel->read(discard, sizeof discard);
    switch (io.kind) {
    case IoResult::Done:
      continue;
    case IoResult::WouldBlock:
      return Drain::Pending;
    case IoResult::EndOfStream:
      return Drain::Ended;
    case IoResult::Failed: {
      const TlsChannel* tls = tlsChannel();
      if (tls != nullptr && tls->streamEnded()) return Drain::Ended;
      *error = io.error != 0 ? io.error : mrConnectionReset;
      return Drain::Failed;
    }
    }
  }
}

void SecureTcp::Impl::closeEnded(bool clean) {
  closedCleanly = clean;
  closeSocket(false);
  phase = Phase::Idle;
  setState(tcpClosed);
}

Status SecureTcp::Impl::abort() {
  closedCleanly = false;
  resolving.reset();
  attempts.reset();
  negotiation.reset();
  closeSocket(true);
  input.clear();
  inputStart = 0;
  clearOutput();
  peerClosed = false;
  phase = Phase::Idle;
  setState(tcpClosed);
  return kOk;
}

void SecureTcp::Impl::closeSocket(bool hard) {
  if (lingerTimer != 0) loop.killTimer(lingerTimer);
  lingerTimer = 0;
  if (fd < 0) return;
  loop.unwatch(watchId);
  watchId = 0;
  channel.reset();
  if (hard) {
    linger immediate{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &immediate, sizeof immediate);
  }
  ::close(fd);
  fd = -1;
  readEdge = writeEdge = false;
  kernelMayHaveData = false;
  hangupSeen = false;
}

void SecureTcp::Impl::setState(int32_t newState) {
  if (newState == state) return;
  state = newState;
  postState();
}

void SecureTcp::Impl::postState() {
  if (statePosted) return;
  statePosted = true;
  loop.post([this, token = alive] {
    if (!*token) return;
    statePosted = false;
    if (events != nullptr) events->onState();
  });
}

Status SecureTcp::Impl::fail(int32_t code, const std::string& description) {
  raiseError(code, description);
  return makeError(static_cast<uint32_t>(code));
}

Status SecureTcp::Impl::failAndDrop(int32_t code, const std::string& description) {
  closeSocket(false);
  input.clear();
  inputStart = 0;
  clearOutput();
  phase = Phase::Idle;
  setState(tcpClosed);
  return fail(code, description);
}

void SecureTcp::Impl::raiseError(int32_t code, const std::string& description) {
  if (events == nullptr) return;
  events->onError(code,
                  description.empty() ? messageText(code).value_or("Unknown Error") : description);
}

SecureTcp::Impl::Wait SecureTcp::Impl::waitUntil(const std::function<bool()>& done,
                                                 Clock::time_point until) {
  auto token = alive;
  while (!done()) {
    auto remaining = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
    if (remaining <= 0) return Wait::TimedOut;
    loop.runOnce(static_cast<int>(std::min<long long>(remaining, INT_MAX)));
    if (!*token) return Wait::Gone;
  }
  return Wait::Done;
}

} // namespace kivo::transport
