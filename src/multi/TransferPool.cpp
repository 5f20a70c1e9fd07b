#include "multi/TransferPool.h"

#include <kivoftp/Constants.h>

#include <algorithm>
#include <chrono>

namespace kivo::multi {
namespace {

// The longest a wait sleeps in the loop before it looks at the sessions again; their news
// wakes it earlier.
constexpr int kTurnMs = 250;
// How long the sessions may take to close after QUIT (as Logout waits).
constexpr auto kLogoutWait = std::chrono::milliseconds(3000);

} // namespace

TransferPool::TransferPool(Ftp& caller, MultiFileCall& call, int32_t size, int32_t type,
                           std::string directory)
    : caller_(caller), call_(call), loop_(EventLoop::current()),
      size_(std::clamp(size, 1, Ftp::kMaxParallel)), type_(type), directory_(std::move(directory)) {
}

TransferPool::~TransferPool() {
  finish();
  *alive_ = false;
}

void TransferPool::startSessions() {
  started_ = true;
  call_.access().copyCredentials(&credentials_);
  for (int32_t i = 0; i < size_; ++i) {
    sessions_.push_back(std::make_unique<PoolSession>(
        call_, [this] { schedule(); },
        [this](PoolJob job, OrderedResults::Slot slot, Status status, std::string reason) {
          retried_.push_back(Retried{std::move(job), slot, status, std::move(reason)});
        }));
    sessions_.back()->start(credentials_, type_, directory_);
  }
}

void TransferPool::submit(PoolJob job) {
  if (stopped_ || finished_ || call_.stopped()) return;
  if (!started_) startSessions();
  waiting_.push_back(Waiting{std::move(job), call_.results().open()});
  service();
  waitUntil([this] { return waiting_.size() < std::max<size_t>(usable(), 1) || usable() == 0; });
  if (usable() == 0) moveHere();
}

void TransferPool::finish() {
  if (finished_) return;
  waitUntil([this] { return (waiting_.empty() || usable() == 0) && busy() == 0; });
  moveHere();
  finished_ = true;
  for (const auto& session : sessions_)
    session->logout();
  const auto until = std::chrono::steady_clock::now() + kLogoutWait;
  waitUntil([&] {
    return std::chrono::steady_clock::now() >= until ||
           std::all_of(sessions_.begin(), sessions_.end(),
                       [](const auto& session) { return session->closed(); });
  });
  sessions_.clear();
  credentials_.password.wipe();
  credentials_.account.wipe();
  retryHere();
}

void TransferPool::retryHere() {
  std::vector<Retried> again = std::move(retried_);
  retried_.clear();
  for (Retried& file : again) {
    std::string why = file.reason;
    const Status status = call_.abortPending() ? file.status : file.job.retry(file.reason, &why);
    conclude(file.job, file.slot, status, why);
  }
}

void TransferPool::conclude(PoolJob& job, OrderedResults::Slot slot, Status status,
                            const std::string& reason) {
  call_.results().add(slot, [end = std::move(job.end), status, reason] { end(status, reason); });
  call_.results().close(slot);
}

void TransferPool::service() {
  if (serving_) return;
  serving_ = true;
  for (const auto& session : sessions_)
    session->update();
  if (call_.abortPending()) stopAll();
  for (const auto& session : sessions_) {
    if (waiting_.empty()) break;
    if (session->stage() != PoolSession::Stage::Ready) continue;
    Waiting next = std::move(waiting_.front());
    waiting_.pop_front();
    session->run(std::move(next.job), next.slot);
  }
  serving_ = false;
}

void TransferPool::schedule() {
  if (scheduled_) return;
  scheduled_ = true;
  loop_.post([this, token = alive_] {
    if (!*token) return;
    scheduled_ = false;
    service();
  });
}

void TransferPool::moveHere() {
  while (!waiting_.empty() && !call_.abortPending()) {
    Waiting next = std::move(waiting_.front());
    waiting_.pop_front();
    const Status status = next.job.start(caller_);
    const std::string reason = failed(status) ? errorText(status) : std::string();
    if (failed(status) && !call_.abortPending() && next.job.retriesLater &&
        next.job.retriesLater(status, reason)) {
      retried_.push_back(Retried{std::move(next.job), next.slot, status, reason});
      continue;
    }
    conclude(next.job, next.slot, status, reason);
  }
  if (call_.abortPending()) stopAll();
}

// After AbortCommand or Abort on the caller: the files in flight end (and report as not
// moved), the waiting ones are not moved.
void TransferPool::stopAll() {
  if (!stopped_) {
    stopped_ = true;
    const bool hard = call_.access().hardAborted();
    for (const auto& session : sessions_)
      session->abort(hard);
  }
  for (const Waiting& dropped : waiting_)
    call_.results().drop(dropped.slot);
  waiting_.clear();
}

size_t TransferPool::usable() const {
  return static_cast<size_t>(
      std::count_if(sessions_.begin(), sessions_.end(), [](const auto& session) {
        return session->stage() != PoolSession::Stage::Gone;
      }));
}

size_t TransferPool::busy() const {
  return static_cast<size_t>(
      std::count_if(sessions_.begin(), sessions_.end(), [](const auto& session) {
        return session->stage() == PoolSession::Stage::Busy;
      }));
}

void TransferPool::waitUntil(const std::function<bool()>& done) {
  service();
  while (!done()) {
    loop_.runOnce(kTurnMs);
    service();
  }
}

} // namespace kivo::multi
