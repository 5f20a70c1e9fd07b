// Drives the thread's event loop until an event-driven operation has finished.
#include "EventWaiter.h"

#include <kivoftp/EventLoop.h>

namespace kivoftp {
namespace {

int replyCodeOf(const std::string& reply) {
  if (reply.size() < 3) return 0;
  int code = 0;
  for (int i = 0; i < 3; ++i) {
    if (reply[i] < '0' || reply[i] > '9') return 0;
    code = code * 10 + (reply[i] - '0');
  }
  return code;
}

std::string withoutLineEnd(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
    text.pop_back();
  return text;
}

} // namespace

void EventWaiter::begin(FinalReply finalReply) {
  finalReply_ = std::move(finalReply);
  done_ = false;
  failure_ = 0;
  failureText_.clear();
}

kivo::Status EventWaiter::wait(int timeoutMs) {
  using Clock = std::chrono::steady_clock;
  lastProgress_ = Clock::now();
  while (!done_) {
    auto deadline = lastProgress_ + std::chrono::milliseconds(timeoutMs);
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      failure_ = kivo::makeError(kivo::mrTimeout);
      failureText_ = "no reply within " + std::to_string(timeoutMs) + " ms";
      break;
    }
    kivo::EventLoop::current().runOnce(static_cast<int>(left.count()));
  }
  return failure_;
}

void EventWaiter::Error(int32_t number, const std::string& description) {
  failure_ = kivo::makeError(static_cast<uint32_t>(number));
  failureText_ = withoutLineEnd(description);
  done_ = true;
}

void EventWaiter::Progress(int32_t ftpCmd, int32_t status, const std::string& reply, int32_t,
                           int32_t) {
  lastProgress_ = std::chrono::steady_clock::now();
  if (!finalReply_ || !finalReply_(ftpCmd, status, replyCodeOf(reply))) return;
  if (status == kivo::ftpError && failure_ == 0) {
    failure_ = kivo::makeError(kivo::mrProtocol);
    failureText_ = withoutLineEnd(reply);
  }
  done_ = true;
}

void EventWaiter::State() {
  int32_t state = kivo::tcpClosed;
  ftp_.get_State(&state);
  if (state != kivo::tcpClosed || done_) return;
  if (failure_ == 0) {
    failure_ = kivo::makeError(kivo::mrNotConnected);
    failureText_ = "the connection was closed";
  }
  done_ = true;
}

} // namespace kivoftp
