// The blocking waits that let the thread's events run (logout wait, data connect wait):
// a thread timer whose firing is recorded in one process-wide value, and a pump step.
#pragma once

#include <kivoftp/EventLoop.h>

#include <cstdint>

namespace kivo::session {

/// Identifier of the wait timer that fired last (shared by every session of the process).
extern uint32_t lastTimerFired;

/// Starts a wait timer of the given length on the loop; returns its identifier.
uint32_t startWaitTimer(EventLoop& loop, uint32_t milliseconds);
/// Stops a wait timer.
void killWaitTimer(EventLoop& loop, uint32_t timerId);
/// Dispatches at least one event of the loop, waiting for one; false when the loop is
/// stopping.
bool pumpMessages(EventLoop& loop);

} // namespace kivo::session
