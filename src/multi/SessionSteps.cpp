#include "multi/SessionSteps.h"

#include "multi/RetryRule.h"

#include <kivoftp/Constants.h>
#include <kivoftp/EventLoop.h>

namespace kivo::multi {
namespace {

// The longest one turn of a wait sleeps before it looks at the session again.
constexpr int kTurnMs = 250;

std::string withoutLineEnd(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
    text.pop_back();
  return text;
}

} // namespace

SessionSteps::SessionSteps(Ftp& ftp, MultiFileCall& call)
    : ftp_(ftp), call_(call), random_(std::random_device{}()) {
  int32_t timeOut = 0;
  ftp_.get_TimeOut(&timeOut);
  blocking_ = timeOut != 0;
  ftp_.Advise(this, &cookie_);
}

SessionSteps::~SessionSteps() {
  ftp_.Unadvise(cookie_);
}

void SessionSteps::setRetries(int32_t retries, int32_t delayMs, std::string directory,
                              RetryNews news) {
  retries_ = std::max(retries, 0);
  delayMs_ = std::max(delayMs, 0);
  directory_ = std::move(directory);
  news_ = std::move(news);
}

// The error record's text; in event-driven operation, where no record may be left for the
// failure, the last refusal's reply.
std::string SessionSteps::failureText(Status status) const {
  const std::string recorded = withoutLineEnd(errorText(status));
  if (!blocking_ && errorCode(status) == mrProtocol && !refusal_.empty() &&
      recorded == withoutLineEnd(MessageText(status)))
    return refusal_;
  return recorded;
}

void SessionSteps::waitIdle() {
  EventLoop& loop = EventLoop::current();
  bool busy = true;
  while (ftp_.get_Busy(&busy) == 0 && busy)
    loop.runOnce(kTurnMs);
}

Status SessionSteps::transfer(const std::function<Status(Ftp&)>& start, std::string* reason) {
  refusal_.clear();
  Status status = start(ftp_);
  if (!blocking_ && !failed(status)) {
    const host::TransferWatch watch = call_.access().startedTransfer();
    waitIdle();
    status = watch.valid() ? watch.result() : makeError(mrError);
  }
  reason->clear();
  if (failed(status)) *reason = failureText(status);
  return status;
}

Status SessionSteps::command(const std::string& line, std::string* reply, std::string* reason) {
  refusal_.clear();
  reason->clear();
  std::string text;
  Variant result = Variant::ref(text);
  Status status = ftp_.Command(line, &result);
  if (!blocking_ && !failed(status)) {
    waitIdle();
    text = withoutLineEnd(text);
    if (text.empty()) {
      status = makeError(connected() ? mrError : mrConnectionAborted);
    } else if (text.front() != '1' && text.front() != '2' && text.front() != '3') {
      status = makeError(mrProtocol);
      refusal_ = text;
    }
  }
  if (reply) *reply = withoutLineEnd(text);
  if (failed(status)) *reason = failureText(status);
  return status;
}

bool SessionSteps::connected() const {
  int32_t state = tcpClosed;
  ftp_.get_State(&state);
  return state == tcpConnected;
}

Status SessionSteps::reconnect(std::string* reason) {
  host::MultiFileAccess::Credentials login;
  call_.access().copyCredentials(&login);
  int32_t state = tcpClosed;
  ftp_.get_State(&state);
  if (state != tcpClosed) ftp_.Abort();
  refusal_.clear();
  Status status = 0;
  {
    const SecretText password(login.password.view());
    const SecretText account(login.account.view());
    status = ftp_.Login(login.host, login.user, password.str(), account.str(), login.port);
  }
  if (!blocking_ && !failed(status)) {
    waitIdle();
    if (!connected()) status = makeError(mrConnectionAborted);
  }
  if (failed(status)) {
    *reason = failureText(status);
    return status;
  }
  // A refused login leaves the connection open: the change of directory tells.
  return command(directory_.empty() ? "PWD" : "CWD " + directory_, nullptr, reason);
}

int32_t SessionSteps::retryWait(int32_t attempt) {
  return retryDelay(delayMs_, attempt, random_);
}

void SessionSteps::pause(int32_t ms) {
  if (ms <= 0) return;
  EventLoop& loop = EventLoop::current();
  bool over = false;
  const uint32_t timer =
      loop.startTimer(static_cast<uint32_t>(ms), [&over](uint32_t) { over = true; });
  while (!over && !call_.abortPending())
    loop.runOnce(kTurnMs);
  loop.killTimer(timer);
}

Status SessionSteps::withRetries(const std::string& what,
                                 const std::function<Status(std::string* reason)>& step,
                                 std::string* reason, int32_t firstAttempt) {
  Status status = 0;
  for (int32_t attempt = firstAttempt;; ++attempt) {
    reason->clear();
    status = connected() ? 0 : reconnect(reason);
    if (!failed(status)) status = step(reason);
    if (!failed(status) || call_.abortPending() || attempt > retries_ ||
        !isTransient(status, *reason))
      return status;
    const int32_t wait = retryWait(attempt);
    if (news_) news_(what, *reason, attempt + 1, retries_ + 1, wait);
    pause(wait);
    if (call_.abortPending()) return status;
  }
}

void SessionSteps::Progress(int32_t, int32_t status, const std::string& reply, int32_t, int32_t) {
  if (status == ftpError && !reply.empty()) refusal_ = withoutLineEnd(reply);
}

void SessionSteps::Progress64(int32_t ftpCmd, int32_t status, const std::string& reply,
                              int32_t countLow, int32_t countHigh, int32_t, int32_t) {
  if (!onBytes || status != ftpInProgress || !reply.empty()) return;
  if (ftpCmd != ftpRetrieve && ftpCmd != ftpStore && ftpCmd != ftpAppend) return;
  onBytes((static_cast<int64_t>(countHigh) << 31) | static_cast<int64_t>(countLow));
}

} // namespace kivo::multi
