#include "session/WaitTimer.h"

namespace kivo::session {

uint32_t lastTimerFired = 0;

uint32_t startWaitTimer(EventLoop& loop, uint32_t milliseconds) {
  return loop.startTimer(milliseconds, [](uint32_t timerId) { lastTimerFired = timerId; });
}

void killWaitTimer(EventLoop& loop, uint32_t timerId) {
  loop.killTimer(timerId);
}

bool pumpMessages(EventLoop& loop) {
  return loop.runOnce(-1);
}

} // namespace kivo::session
