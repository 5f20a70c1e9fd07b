// Sync: the public object; its argument checks and the call's set-up. The work is
// SyncPlanner's and SyncRunner's.
#include "multi/MultiFileCall.h"
#include "multi/RetryRule.h"
#include "multi/SessionSteps.h"
#include "multi/SyncPlanner.h"
#include "multi/SyncRunner.h"

#include <kivoftp/Constants.h>
#include <kivoftp/Sync.h>

namespace kivo {

void SyncEvents::ActionStarted(const SyncAction&) {}
void SyncEvents::ActionEnded(const SyncAction&, Status, const std::string&) {}
void SyncEvents::Retrying(const std::string&, const std::string&, int32_t, int32_t, int32_t) {}
void SyncEvents::Bytes(int64_t) {}

bool IsTransientFailure(Status status, const std::string& reason) {
  return multi::isTransient(status, reason);
}

struct Sync::Impl {
  Ftp& ftp;

  // The call's result: 11103 after Abort or AbortCommand, else status with reason recorded.
  Status finish(multi::MultiFileCall& call, Status status, const std::string& reason) {
    if (call.abortPending()) return call.recordError(mrAbort);
    if (!failed(status)) return kOk;
    call.access().recordError(static_cast<int32_t>(errorCode(status)),
                              reason.empty() ? MessageText(status) : reason);
    return status;
  }
};

Sync::Sync(Ftp& ftp) : impl_(std::make_unique<Impl>(Impl{ftp})) {}

Sync::~Sync() = default;

Status Sync::Plan(const SyncOptions& options, SyncPlan* plan) {
  multi::MultiFileCall call(impl_->ftp);
  const bool valid = plan != nullptr &&
                     (options.direction == syncDownload || options.direction == syncUpload) &&
                     options.compare >= syncSizeAndTime && options.compare <= syncChecksum &&
                     options.maxDepth >= 0 && options.retries >= 0 && options.retryDelay >= 0;
  if (!valid) return call.recordError(mrInvalidParam1);
  *plan = SyncPlan{};
  plan->options = options;
  multi::SessionSteps steps(impl_->ftp, call);
  multi::SyncPlanner planner(impl_->ftp, call, steps, options, *plan);
  std::string reason;
  const Status status = planner.run(&reason);
  return impl_->finish(call, status, reason);
}

Status Sync::Run(const SyncPlan& plan, SyncEvents* events) {
  multi::MultiFileCall call(impl_->ftp);
  multi::SessionSteps steps(impl_->ftp, call);
  multi::SyncRunner runner(impl_->ftp, call, steps, plan, events);
  std::string reason;
  const Status status = runner.run(&reason);
  return impl_->finish(call, status, reason);
}

} // namespace kivo
