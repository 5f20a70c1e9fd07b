// Drives the thread's event loop until an event-driven operation has ended.
#include "EventWaiter.h"

#include <kivoftp/Constants.h>
#include <kivoftp/EventLoop.h>

namespace kivoftp {
namespace {

std::string withoutLineEnd(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
    text.pop_back();
  return text;
}

} // namespace

void EventWaiter::begin() {
  failure_ = 0;
  failureText_.clear();
  lastRefused_ = 0;
}

kivo::Status EventWaiter::wait() {
  bool busy = true;
  while (ftp_.get_Busy(&busy) == 0 && busy)
    kivo::EventLoop::current().runOnce(-1);
  return failure_;
}

void EventWaiter::Error(int32_t number, const std::string& description) {
  if (number == kivo::mrConnectionReset) lossHeard_ = "connection reset by the server";
  if (failure_ != 0) return;
  failure_ = kivo::makeError(static_cast<uint32_t>(number));
  failureText_ = withoutLineEnd(description);
}

void EventWaiter::Progress(int32_t ftpCmd, int32_t status, const std::string& reply, int32_t,
                           int32_t) {
  if (status == kivo::ftpError) lastRefused_ = ftpCmd;
  if (reply.rfind("421", 0) == 0) lossHeard_ = withoutLineEnd(reply);
}

} // namespace kivoftp
