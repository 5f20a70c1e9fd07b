#include "multi/PoolSession.h"

#include <kivoftp/Constants.h>

namespace kivo::multi {
namespace {

// A data chunk's event: only the latest counts matter to a file that waits for its turn.
bool movesData(int32_t status, const std::string& reply) {
  return status == ftpInProgress && reply.empty();
}

} // namespace

PoolSession::PoolSession(MultiFileCall& call, std::function<void()> changed, Deferred deferred)
    : call_(call), changed_(std::move(changed)), deferred_(std::move(deferred)),
      ftp_(std::make_unique<Ftp>()) {
  ftp_->Advise(this, &cookie_);
}

PoolSession::~PoolSession() {
  ftp_->Unadvise(cookie_);
}

void PoolSession::start(const host::MultiFileAccess::Credentials& credentials, int32_t type,
                        const std::string& directory) {
  call_.access().configurePooled(*ftp_);
  ftp_->put_Type(type);
  directory_ = directory;
  stage_ = Stage::LoggingIn;
  const SecretText password(credentials.password.view());
  const SecretText account(credentials.account.view());
  if (failed(ftp_->Login(credentials.host, credentials.user, password.str(), account.str(),
                         credentials.port)))
    gone();
}

bool PoolSession::busy() const {
  bool busy = false;
  ftp_->get_Busy(&busy);
  return busy;
}

void PoolSession::update() {
  switch (stage_) {
  case Stage::LoggingIn: {
    if (busy()) return;
    int32_t state = tcpClosed;
    ftp_->get_State(&state);
    if (state != tcpConnected) return gone();
    // A login the server refused leaves the connection open: the next command tells. It is
    // the change to the caller's remote directory, so that its relative paths name the same
    // files here, or, without one, PWD.
    stage_ = Stage::Entering;
    entered_.clear();
    enteredResult_ = Variant::ref(entered_);
    const std::string check = directory_.empty() ? "PWD" : "CWD " + directory_;
    if (failed(ftp_->Command(check, &enteredResult_))) gone();
    return;
  }
  case Stage::Entering:
    if (busy()) return;
    if (entered_.empty() || entered_.front() != '2') return gone();
    stage_ = Stage::Ready;
    return;
  case Stage::Busy:
    if (running_ && running_->watch.ended())
      endJob(running_->watch.result(), std::move(running_->reason));
    return;
  case Stage::Ready:
  case Stage::Gone:
    return;
  }
}

void PoolSession::run(PoolJob job, OrderedResults::Slot slot) {
  stage_ = Stage::Busy;
  running_ = Running{std::move(job), slot, {}, {}};
  pending_.reset();
  const Status started = running_->job.start(*ftp_);
  if (failed(started)) return endJob(started, errorText(started));
  running_->watch = host::MultiFileAccess(*ftp_).startedTransfer();
  if (!running_->watch.valid()) endJob(makeError(mrError), MessageText(makeError(mrError)));
}

void PoolSession::endJob(Status status, std::string reason) {
  Running ended = std::move(*running_);
  running_.reset();
  pending_.reset();
  if (!failed(status)) reason.clear();
  if (failed(status) && reason.empty()) reason = MessageText(status);
  if (failed(status) && !call_.abortPending() && ended.job.retriesLater &&
      ended.job.retriesLater(status, reason)) {
    deferred_(std::move(ended.job), ended.slot, status, std::move(reason));
  } else {
    OrderedResults& results = call_.results();
    results.add(ended.slot, [end = std::move(ended.job.end), status, reason = std::move(reason)] {
      end(status, reason);
    });
    results.close(ended.slot);
  }
  int32_t state = tcpClosed;
  ftp_->get_State(&state);
  if (state != tcpConnected) return gone();
  stage_ = Stage::Ready;
}

void PoolSession::gone() {
  stage_ = Stage::Gone;
  ftp_->Abort();
}

void PoolSession::abort(bool hard) {
  if (stage_ != Stage::Busy) return;
  if (hard)
    ftp_->Abort();
  else
    ftp_->AbortCommand();
}

void PoolSession::logout() {
  if (stage_ != Stage::Gone) ftp_->Logout();
}

bool PoolSession::closed() const {
  int32_t state = tcpClosed;
  ftp_->get_State(&state);
  return state == tcpClosed;
}

void PoolSession::Error(int32_t, const std::string& description) {
  if (running_) running_->reason = description;
  changed_();
}

void PoolSession::Progress(int32_t ftpCmd, int32_t status, const std::string& reply, int32_t count,
                           int32_t size) {
  if (running_) pending_ = Pending{ftpCmd, status, reply, count, size};
  changed_();
}

void PoolSession::Progress64(int32_t ftpCmd, int32_t status, const std::string& reply,
                             int32_t countLow, int32_t countHigh, int32_t sizeLow,
                             int32_t sizeHigh) {
  if (!running_) return;
  // Every Progress is followed by its Progress64: the two go to the caller as a pair.
  std::optional<Pending> first = std::move(pending_);
  pending_.reset();
  host::MultiFileAccess& caller = call_.access();
  call_.results().add(
      running_->slot,
      [&caller, first = std::move(first), ftpCmd, status, reply, countLow, countHigh, sizeLow,
       sizeHigh] {
        if (first)
          caller.fireProgress(first->ftpCmd, first->status, first->reply, first->count,
                              first->size);
        caller.fireProgress64(ftpCmd, status, reply, countLow, countHigh, sizeLow, sizeHigh);
      },
      movesData(status, reply));
}

void PoolSession::State() {
  changed_();
}

void PoolSession::Certificate() {
  call_.access().fireCertificate();
  call_.access().copyCertificate(*ftp_);
}

void PoolSession::Authenticate(const std::shared_ptr<kivo::Certificate>& remoteCertificate,
                               bool trustedRoot, bool validDate, bool validSignature, bool* valid) {
  call_.access().fireAuthenticate(remoteCertificate, trustedRoot, validDate, validSignature, valid);
}

} // namespace kivo::multi
