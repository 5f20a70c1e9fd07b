// The report of one sync as it runs: a line (or a JSON object) per action as it ends, one line
// per retry, a summary, and on a terminal a progress bar of the files and bytes of the whole
// run.
#pragma once

#include <kivoftp/Sync.h>

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>

namespace kivoftp {

/// What a sync did.
struct SyncTotals {
  int64_t transferred = 0;
  int64_t deleted = 0;
  int64_t unchanged = 0;
  int64_t skipped = 0;
  int64_t failed = 0;
  int64_t bytes = 0;
};

/// The verb of an action's line: "get", "put", "mkdir", "touch", "delete", "rmdir", "skip".
std::string actionVerb(const kivo::SyncAction& action, bool download);
/// An action's line: "get a/b.txt (12 bytes, new)", "delete old.txt", "skipped l: why", with
/// "would " before it in a dry run; a failed one "failed a/b.txt: why".
std::string actionLine(const kivo::SyncAction& action, bool download, bool dryRun,
                       kivo::Status status = 0, const std::string& why = "");
/// "N transferred, N deleted, N unchanged, N skipped, N failed, BYTES in T s".
std::string syncSummaryLine(const SyncTotals& totals, double seconds);
/// "retry WHAT: WHY (attempt K of N in T s)".
std::string retryLine(const std::string& what, const std::string& why, int32_t attempt,
                      int32_t attempts, int32_t delayMs);

class SyncReport : public kivo::SyncEvents {
public:
  /// out: the lines; errors: retries and notes; bar: the progress bar (nullptr: none).
  SyncReport(const kivo::SyncPlan& plan, std::ostream& out, std::ostream& errors, bool quiet,
             bool json, std::ostream* bar);

  /// Prints the plan's notes and, in a dry run, its actions.
  void plan(bool dryRun);
  /// Ends the bar and prints the summary; the totals.
  SyncTotals finish(bool dryRun);

  void ActionEnded(const kivo::SyncAction& action, kivo::Status status,
                   const std::string& reason) override;
  void Retrying(const std::string& what, const std::string& reason, int32_t attempt,
                int32_t attempts, int32_t delayMs) override;
  void Bytes(int64_t moved) override;

private:
  using Clock = std::chrono::steady_clock;
  void line(const std::string& text, const std::string& json);
  void draw(bool now);
  void clearBar();

  const kivo::SyncPlan& plan_;
  bool download_;
  std::ostream& out_;
  std::ostream& errors_;
  bool quiet_;
  bool json_;
  std::ostream* bar_;
  SyncTotals totals_;
  int64_t filesToMove_ = 0;
  int64_t bytesToMove_ = 0;
  int64_t filesDone_ = 0;
  int64_t moved_ = 0;
  Clock::time_point started_;
  Clock::time_point drawn_;
  size_t barWidth_ = 0;
};

} // namespace kivoftp
