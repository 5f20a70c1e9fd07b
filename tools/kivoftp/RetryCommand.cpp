// get and put with retries.
#include "RetryCommand.h"

#include "SyncReport.h"
#include "TerminalText.h"
#include "TransferCommands.h"

#include <kivoftp/EventLoop.h>
#include <kivoftp/Sync.h>

#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <random>

namespace kivoftp {
namespace {

using Command = kivo::Status (*)(FtpSession&, const Invocation&, const TransferPlan&,
                                 std::ostream&);

// The wait before retry number attempt: the first delay doubled for each earlier one (at most
// 60 s), scaled by a random factor from 0.5 to 1.5.
int32_t waitBefore(int32_t base, int32_t attempt, std::mt19937& random) {
  // The sum is kept in 64 bits and doubling stops at 60000, so a large base or attempt cannot
  // overflow. With base 1000 and attempt 3 it goes 1000, 2000, 4000, and the factor makes that
  // 2000 to 6000 ms. The cap comes before the factor, so a wait can reach 90 s.
  int64_t wait = base;
  for (int32_t i = 1; i < attempt && wait < 60000; ++i)
    wait *= 2;
  wait = std::min<int64_t>(wait, 60000);
  return static_cast<int32_t>(static_cast<double>(wait) *
                              std::uniform_real_distribution<double>(0.5, 1.5)(random));
}

// Waits on the thread's loop.
void pause(int32_t ms) {
  if (ms <= 0) return;
  kivo::EventLoop& loop = kivo::EventLoop::current();
  bool over = false;
  const uint32_t timer =
      loop.startTimer(static_cast<uint32_t>(ms), [&over](uint32_t) { over = true; });
  // The loop may return for other events, so only the flag set by the timer ends the wait.
  while (!over)
    loop.runOnce(-1);
  // The callback refers to the local variable over, so the timer must not outlive this call.
  loop.killTimer(timer);
}

kivo::Status withRetries(FtpSession& session, const Invocation& invocation, const TransferPlan& job,
                         std::ostream& out, Command command) {
  const int32_t retries = retriesFor(invocation, job);
  const int32_t delay = invocation.options.retryDelay.value_or(kDefaultRetryDelay);
  std::mt19937 random{std::random_device{}()};
  // A copy, so that turning on resume for the later attempts leaves the caller's invocation as it
  // was.
  Invocation attempt = invocation;
  kivo::Status status = command(session, attempt, job, out);
  // done counts the attempts made so far: with 3 retries the command runs at most 4 times, and the
  // first message announces attempt 2 of 4.
  for (int32_t done = 1; kivo::failed(status) && done <= retries; ++done) {
    const Failure failure = session.failure();
    if (!kivo::IsTransientFailure(status, failure.reason)) break;
    const int32_t wait = waitBefore(delay, done, random);
    if (!invocation.options.quiet) {
      const std::string what = failure.subject.empty() ? job.remoteName : failure.subject;
      std::cerr << "kivoftp: "
                << forDescriptor(STDERR_FILENO,
                                 retryLine(what, failure.reason, done + 1, retries + 1, wait))
                << "\n";
    }
    pause(wait);
    int32_t state = kivo::tcpClosed;
    // state starts as closed, so a call that fails to fill it in leads to a new login.
    session.ftp().get_State(&state);
    if (state != kivo::tcpConnected) {
      status = session.reopen();
      // A failed login uses up one retry too; its status goes through the same transient check and
      // the next wait is longer.
      if (kivo::failed(status)) continue;
    }
    // What the last attempt moved is continued, not sent again.
    attempt.options.resume = true;
    status = command(session, attempt, job, out);
  }
  return status;
}

} // namespace

int32_t retriesFor(const Invocation& invocation, const TransferPlan& job) {
  const Options& o = invocation.options;
  // With 0 the command still runs once, but the loop that turns on resume is not entered.
  if (o.zip || o.ascii || o.append || o.unique || job.localPath == "-") return 0;
  return o.retry.value_or(kDefaultRetries);
}

kivo::Status getWithRetries(FtpSession& session, const Invocation& invocation,
                            const TransferPlan& job, std::ostream& out) {
  return withRetries(session, invocation, job, out, getCommand);
}

kivo::Status putWithRetries(FtpSession& session, const Invocation& invocation,
                            const TransferPlan& job, std::ostream& out) {
  return withRetries(session, invocation, job, out, putCommand);
}

} // namespace kivoftp
