/*
 * Runs the operations of one Ftp object as awaitable steps. Step clears the records, starts the
 * operation and either waits inside the call or suspends. Events of the Ftp object then store the
 * error and the last reply and post a check to the loop, which resumes the coroutine once the
 * object is idle. There is a single waiting handle, so a second step is refused meanwhile. Tasks
 * posted to the loop hold weak pointers, because the session or pause may be gone when they run.
 */
#include "client/Session.h"

#include "client/Replies.h"

#include <kivoftp/Certificate.h>
#include <kivoftp/CodePage.h>
#include <kivoftp/Constants.h>
#include <kivoftp/Status.h>

#include <algorithm>
#include <cstdint>
#include <utility>

namespace kivo::client {

Session::Session(ClientOptions opts)
    : options(std::move(opts)), loop(&EventLoop::current()),
      self(std::make_shared<Session*>(this)) {
  ftp.Advise(this, &cookie);
}

Session::~Session() {
  // Reset first, so that tasks still queued on the loop find no session.
  self.reset();
  ftp.Unadvise(cookie);
}

namespace {

int32_t authentication(Tls tls) {
  switch (tls) {
  case Tls::Explicit:
    return atExplicitNormal;
  case Tls::Implicit:
    return atImplicitNormal;
  case Tls::None:
    break;
  }
  return atNone;
}

// Each check switched off adds its ignore flag; with all of them on, secureNormal stands alone.
int32_t security(const CertificateChecks& checks) {
  int32_t flags = secureNormal;
  if (!checks.hostName) flags |= secureIgnoreCertificate;
  if (!checks.dates) flags |= secureIgnoreDate;
  if (!checks.trustedRoot) flags |= secureIgnoreUntrustedRoot;
  if (!checks.signature) flags |= secureIgnoreSignature;
  return flags;
}

// Negative values become 0 and values beyond INT32_MAX are held there instead of wrapping.
int32_t milliseconds(std::chrono::milliseconds value) {
  return static_cast<int32_t>(std::clamp<int64_t>(value.count(), 0, INT32_MAX));
}

} // namespace

// Only the code page and the certificate files can end this early; options set before the failure
// stay applied.
Status Session::configure() {
  if (!options.codePage.empty())
    if (Status status = setCodePage(options.codePage); failed(status)) return status;
  ftp.put_Authentication(authentication(options.tls));
  ftp.put_Security(security(options.checks));
  ftp.put_CaFile(options.caFile);
  if (!options.certificateFile.empty()) {
    std::shared_ptr<kivo::Certificate> mine;
    if (Status status =
            kivo::Certificate::FromFiles(options.certificateFile, options.keyFile, &mine);
        failed(status))
      return status;
    ftp.put_Certificate(mine);
  } else {
    // This runs before each connect, so a certificate set for an earlier one must be taken out.
    ftp.ClearCertificate();
  }
  ftp.put_Passive(options.data == DataConnection::Passive);
  ftp.put_NegotiateFeatures(options.features);
  // Patterns match here when the server's listing does not take them.
  ftp.put_WalkTree(true);
  ftp.put_Parallel(options.parallel);
  ftp.put_ReplyTimeOut(milliseconds(options.timeout));
  ftp.put_GreetingTimeOut(milliseconds(options.greetingTimeout));
  ftp.put_Type(ftpImage);
  return 0;
}

// The text comes from the Error event if there was one, then from the library's error info, then
// from the status alone. Reading refusedStep also clears it, so a refusal is reported once.
Error Session::error(Status status, std::string_view path) const {
  // The records belong to the step of the other call, which goes on.
  if (std::exchange(refusedStep, false))
    return refusal(mrBlocked, "another call of this Client is running", path);
  kivo::Error e;
  e.status = status;
  e.host = options.host;
  e.path = std::string(path);
  ErrorInfo info;
  if (!errorText.empty())
    e.text = errorText;
  else if (GetErrorInfo(&info) && !info.description.empty())
    e.text = info.description;
  else
    e.text = MessageText(status);
  while (!e.text.empty() && (e.text.back() == '\n' || e.text.back() == '\r'))
    e.text.pop_back();
  if (const std::optional<kivo::Reply> reply = client::parseReply(lastReply)) {
    e.replyCode = reply->code;
    e.replyText = reply->text;
  }
  return e;
}

Error Session::refusal(ErrorConstants code, std::string text, std::string_view path) const {
  kivo::Error e;
  e.status = makeError(code);
  e.text = std::move(text);
  e.host = options.host;
  e.path = std::string(path);
  return e;
}

// The records are cleared before start because the operation may raise events within that call.
// Without ClearErrorInfo, error() could show the description of an earlier failure.
Status Session::startStep(bool blocking, const std::function<Status()>& start) {
  errorNumber = 0;
  errorText.clear();
  lastReply.clear();
  refusedStep = false;
  ClearErrorInfo();
  // 0 is what event-driven operation passes, so a blocking step without a timeout has to pass -1.
  ftp.put_TimeOut(blocking ? (options.timeout.count() > 0 ? milliseconds(options.timeout) : -1)
                           : 0);
  return start();
}

Status Session::reportBlocked() {
  refusedStep = true;
  return makeError(mrBlocked);
}

Status Session::settle(Status status) const {
  // A started operation can fail later through an Error event, while its status still says
  // success. A status that already failed is kept.
  if (!failed(status) && errorNumber != 0) return makeError(static_cast<uint32_t>(errorNumber));
  return status;
}

// Events may arrive inside a call of the Ftp object, so the coroutine is not resumed here but from
// a task. checkPosted folds a burst of events into one task.
void Session::wake() {
  if (!waiting || checkPosted) return;
  checkPosted = true;
  loop->post([owner = std::weak_ptr<Session*>(self)] {
    if (const std::shared_ptr<Session*> impl = owner.lock()) (*impl)->check();
  });
}

void Session::check() {
  // Cleared first, so that an event arriving from here on can post the next check.
  checkPosted = false;
  if (!waiting) return;
  bool busy = true;
  // While the object is busy the coroutine stays put and a later event checks again. If get_Busy
  // itself fails, the coroutine is resumed.
  if (ftp.get_Busy(&busy) == 0 && busy) return;
  // waiting is emptied before the resume, since the coroutine may start its next step at once and
  // would be refused. Nothing may touch the session after this line, as the coroutine may end it.
  std::exchange(waiting, {}).resume();
}

void Session::Error(int32_t number, const std::string& description) {
  errorNumber = number;
  errorText = description;
  wake();
}

void Session::Progress(int32_t, int32_t, const std::string& reply, int32_t, int32_t) {
  // Reports without a reply must not wipe the last one, which error() needs.
  if (!reply.empty()) lastReply = reply;
  wake();
}

void Session::Progress64(int32_t ftpCmd, int32_t status, const std::string&, int32_t countLow,
                         int32_t countHigh, int32_t sizeLow, int32_t sizeHigh) {
  if (!transferring) return;
  if (ftpCmd != ftpRetrieve && ftpCmd != ftpStore && ftpCmd != ftpStoreUnique &&
      ftpCmd != ftpAppend)
    return;
  // The high part counts units of 2^31, not 2^32: high 1 and low 5 give 2147483653.
  const int64_t count = (int64_t{countHigh} << 31) + countLow;
  const int64_t size = (int64_t{sizeHigh} << 31) + sizeLow;
  // ftpInProgress reports pass even with an unchanged count; under any other status only a higher
  // count does, so 1000 after 1000 is dropped.
  if (count <= transferred && status != ftpInProgress) return;
  transferred = count;
  if (transfer == nullptr || !transfer->progress) return;
  kivo::Progress progress;
  progress.done = count;
  if (size > 0) progress.total = size;
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - transferStart).count();
  progress.bytesPerSecond = seconds > 0 ? static_cast<double>(count) / seconds : 0;
  transfer->progress(progress);
}

void Session::State() {
  wake();
}

void Session::Authenticate(const std::shared_ptr<kivo::Certificate>& remoteCertificate, bool, bool,
                           bool, bool* valid) {
  // The check receives the verdict so far and its answer replaces it; without a check or a
  // certificate the verdict stands.
  if (options.certificateCheck && remoteCertificate)
    *valid = options.certificateCheck(*remoteCertificate, *valid);
}

// handle is set only while suspended. A coroutine destroyed in that state must be taken off the
// session, or check would resume a dead frame. owner is asked because the session may already be
// gone.
Step::~Step() {
  if (!handle) return;
  if (const std::shared_ptr<Session*> impl = owner.lock())
    if ((*impl)->waiting == handle) (*impl)->waiting = {};
}

bool Step::await_ready() {
  // One call at a time: a step while another coroutine waits on this session is refused.
  if (session.waiting) {
    // startStep is not reached, so the records of the running step survive.
    status = session.reportBlocked();
    return true;
  }
  if (!blocking) return false;
  status = session.settle(session.startStep(true, start));
  return true;
}

bool Step::await_suspend(std::coroutine_handle<> awaiter) {
  status = session.startStep(false, start);
  // Returning false continues the coroutine without suspending; handle stays empty, so
  // await_resume returns this status as it is.
  if (failed(status)) {
    status = session.settle(status);
    return false;
  }
  handle = awaiter;
  session.waiting = awaiter;
  // The operation may have ended within start, when waiting was empty and its events woke nobody.
  // Without this call the coroutine could wait forever.
  session.wake();
  return true;
}

Status Step::await_resume() {
  if (handle) {
    // Emptied so that the destructor leaves the session alone; the status is settled again for
    // errors that came after the start.
    handle = {};
    status = session.settle(status);
  }
  return status;
}

Pause::~Pause() {
  if (timer != 0) loop.killTimer(timer);
}

bool Pause::await_ready() {
  if (delay.count() <= 0) return true;
  if (!blocking) return false;
  timer = loop.startTimer(static_cast<uint32_t>(delay.count()), [this](uint32_t) { fired = true; });
  // Other timers and tasks of the loop run during a blocking pause too.
  while (!fired)
    loop.runOnce(-1);
  loop.killTimer(std::exchange(timer, 0));
  return true;
}

void Pause::await_suspend(std::coroutine_handle<> awaiter) {
  handle = awaiter;
  timer = loop.startTimer(static_cast<uint32_t>(delay.count()), [this](uint32_t) {
    // The timer can fire again before the posted task stops it; a second task would resume the
    // coroutine twice.
    if (fired) return;
    fired = true;
    // The timer goes in a task of its own: the coroutine resumed may end this awaitable.
    loop.post([owner = std::weak_ptr<Pause*>(self)] {
      if (const std::shared_ptr<Pause*> pause = owner.lock()) {
        Pause& p = **pause;
        p.loop.killTimer(std::exchange(p.timer, 0));
        // Must stay last: the resumed coroutine may destroy this Pause.
        p.handle.resume();
      }
    });
  });
}

AbortOnStop::AbortOnStop(Session& session, const std::stop_token& token) {
  // A token that can never be stopped registers nothing. If the stop was already requested, the
  // callback runs right here, which is harmless as it only posts.
  if (token.stop_possible()) callback_.emplace(token, Request{session.loop, session.self});
}

void AbortOnStop::Request::operator()() const {
  loop->post([owner = owner] {
    if (const std::shared_ptr<Session*> impl = owner.lock())
      if ((*impl)->transferring || (*impl)->syncing) (*impl)->ftp.AbortCommand();
  });
}

} // namespace kivo::client
