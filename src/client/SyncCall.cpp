// Client's sync: a request as the library's SyncOptions, Sync's plan and run as two steps,
// and what the run reported gathered into a SyncReport.
#include "client/Calls.h"

#include "client/Replies.h"

#include <kivoftp/Sync.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>

namespace kivo::client {

namespace {

SyncOptions optionsOf(const SyncRequest& request) {
  SyncOptions options;
  options.direction = request.direction == SyncDirection::Upload ? syncUpload : syncDownload;
  options.localDirectory = request.localDirectory.string();
  options.remoteDirectory = request.remoteDirectory;
  switch (request.compare) {
  case SyncCompare::SizeAndTime:
    options.compare = syncSizeAndTime;
    break;
  case SyncCompare::SizeOnly:
    options.compare = syncSizeOnly;
    break;
  case SyncCompare::Checksum:
    options.compare = syncChecksum;
    break;
  }
  options.deleteExtra = request.deleteExtra;
  options.deleteEmptySource = request.deleteEmptySource;
  for (const SyncRule& rule : request.filters)
    options.filters.push_back({rule.include, rule.pattern});
  options.maxDepth = request.maxDepth;
  options.retries = request.retries;
  options.retryDelay = static_cast<int32_t>(request.retryDelay.count());
  return options;
}

SyncItem::Kind kindOf(int32_t kind) {
  switch (kind) {
  case syncMakeDirectory:
    return SyncItem::Kind::MakeDirectory;
  case syncSetTime:
    return SyncItem::Kind::SetTime;
  case syncDeleteFile:
    return SyncItem::Kind::DeleteFile;
  case syncDeleteDirectory:
    return SyncItem::Kind::DeleteDirectory;
  case syncSkip:
    return SyncItem::Kind::Skip;
  default:
    return SyncItem::Kind::Copy;
  }
}

SyncReport reportOf(const SyncPlan& plan) {
  SyncReport report;
  report.remoteRoot = plan.remoteRoot;
  report.notes = plan.notes;
  report.unchanged = plan.unchanged;
  for (const SyncAction& action : plan.actions) {
    SyncItem item{.kind = kindOf(action.kind),
                  .path = action.path,
                  .reason = action.reason,
                  .size = action.size};
    if (action.modified >= 0)
      item.modified = std::chrono::sys_seconds(std::chrono::seconds(action.modified));
    report.actions.push_back(std::move(item));
  }
  return report;
}

std::string joined(const std::string& root, const std::string& path) {
  if (path.empty()) return root.empty() ? "." : root;
  if (root.empty()) return path;
  return root.back() == '/' ? root + path : root + "/" + path;
}

// What a running Sync reports: each action's outcome into the report, the bytes moved as the
// caller's progress.
class Recorder : public SyncEvents {
public:
  Recorder(const Session& s, const SyncPlan& plan, SyncReport& report,
           const TransferOptions& options)
      : s_(s), plan_(plan), report_(report), options_(options),
        start_(std::chrono::steady_clock::now()) {
    int64_t total = 0;
    for (size_t i = 0; i < plan.actions.size(); ++i) {
      const SyncAction& action = plan.actions[i];
      index_.emplace(std::pair(action.kind, action.path), i);
      if (action.kind != syncCopy) continue;
      if (action.size < 0) total = -1;
      if (total >= 0) total += action.size;
    }
    if (total >= 0) total_ = total;
  }

  void ActionEnded(const SyncAction& action, Status status, const std::string& reason) override {
    const auto found = index_.find(std::pair(action.kind, action.path));
    if (found == index_.end()) return;
    SyncItem& item = report_.actions[found->second];
    if (!failed(status)) {
      item.done = action.kind != syncSkip;
      if (action.kind == syncCopy) ++report_.copied;
      if (action.kind == syncDeleteFile || action.kind == syncDeleteDirectory) ++report_.deleted;
      return;
    }
    report_.failures.push_back(failure(action, status, reason));
  }

  void Bytes(int64_t moved) override {
    report_.bytes = moved;
    if (!options_.progress) return;
    Progress progress{.done = moved, .total = total_};
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    progress.bytesPerSecond = seconds > 0 ? static_cast<double>(moved) / seconds : 0;
    options_.progress(progress);
  }

private:
  // A failed action as an Error: the server's reply where the reason begins with one, the
  // local path for a local file's failure, else the remote one.
  Error failure(const SyncAction& action, Status status, const std::string& reason) const {
    const std::string local = joined(plan_.options.localDirectory, action.path);
    const std::string remote = joined(plan_.remoteRoot, action.path);
    Error e = s_.refusal(static_cast<ErrorConstants>(errorCode(status)),
                         reason.empty() ? MessageText(status) : reason,
                         errorCode(status) == mrFile ? local : remote);
    e.status = status;
    if (const std::optional<Reply> reply = parseReply(reason)) {
      e.replyCode = reply->code;
      e.replyText = reply->text;
    }
    return e;
  }

  const Session& s_;
  const SyncPlan& plan_;
  SyncReport& report_;
  const TransferOptions& options_;
  std::chrono::steady_clock::time_point start_;
  std::optional<int64_t> total_;
  std::map<std::pair<int32_t, std::string>, size_t> index_;
};

// While it lives, the session counts as syncing (a stop request aborts it) and the Ftp object
// moves as many files at once as the request asks; both are restored at the end.
class SyncScope {
public:
  SyncScope(Session& s, int parallel) : s_(s) {
    s_.syncing = true;
    s_.ftp.get_Parallel(&parallel_);
    if (parallel > 0) s_.ftp.put_Parallel(parallel);
  }
  ~SyncScope() {
    s_.syncing = false;
    s_.ftp.put_Parallel(parallel_);
  }
  SyncScope(const SyncScope&) = delete;
  SyncScope& operator=(const SyncScope&) = delete;

private:
  Session& s_;
  int32_t parallel_ = 1;
};

} // namespace

// Sync does its work within the call in either engine: both forms run its steps so, the loop
// turning underneath (other coroutines go on meanwhile).
Task<Result<SyncReport>> sync(Session& s, bool, SyncRequest request, TransferOptions options) {
  const std::string root = request.remoteDirectory;
  if (!s.loggedIn) co_return s.refusal(mrNotConnected, "not connected: call connect first", root);
  if (options.stop.stop_requested())
    co_return s.refusal(mrAbort, "stopped before the sync started", root);
  if (request.parallel < 0)
    co_return s.refusal(mrInvalidParam1, "parallel may not be negative", root);
  if (request.retryDelay.count() < 0 || request.retryDelay.count() > INT32_MAX)
    co_return s.refusal(mrInvalidParam1, "retryDelay out of range", root);
  SyncScope scope(s, request.parallel);
  AbortOnStop abort(s, options.stop);
  Sync sync(s.ftp);
  SyncPlan plan;
  const SyncOptions syncOptions = optionsOf(request);
  const Status planned = co_await Step(s, true, [&] { return sync.Plan(syncOptions, &plan); });
  if (failed(planned))
    co_return s.error(planned,
                      errorCode(planned) == mrInvalidParam2 ? syncOptions.localDirectory : root);
  SyncReport report = reportOf(plan);
  if (request.dryRun) co_return report;
  Recorder recorder(s, plan, report, options);
  const Status ran = co_await Step(s, true, [&] { return sync.Run(plan, &recorder); });
  // A stop, or a failure no action reported (the session lost), fails the call.
  if (failed(ran) && (errorCode(ran) == mrAbort || report.failures.empty()))
    co_return s.error(ran, plan.remoteRoot.empty() ? root : plan.remoteRoot);
  co_return report;
}

} // namespace kivo::client
