// The report of one sync as it runs.
#include "SyncReport.h"

#include "Json.h"
#include "ProgressLine.h"
#include "TerminalText.h"

#include <kivoftp/Constants.h>

#include <unistd.h>

#include <cstdio>

namespace kivoftp {
namespace {

// Tells the user what a sync is doing, as text lines or JSON objects, with an optional progress
// bar. plan() comes first and prints the notes and, for a dry run, the planned actions. During a
// real run ActionEnded, Retrying and Bytes update the counters and redraw the bar. finish() prints
// the summary and returns the totals. Output and bar may share a terminal row, so a line is
// written only after clearBar() has blanked the bar.
bool isCopy(const kivo::SyncAction& action) {
  return action.kind == kivo::syncCopy;
}

// An empty path is the root of the tree itself and is shown as "."; directories get a trailing
// slash to set them apart from files.
std::string shownPath(const kivo::SyncAction& action) {
  if (action.path.empty()) return ".";
  return action.kind == kivo::syncMakeDirectory || action.kind == kivo::syncDeleteDirectory
             ? action.path + "/"
             : action.path;
}

std::string seconds(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

} // namespace

std::string actionVerb(const kivo::SyncAction& action, bool download) {
  switch (action.kind) {
  case kivo::syncCopy:
    return download ? "get" : "put";
  case kivo::syncMakeDirectory:
    return "mkdir";
  case kivo::syncSetTime:
    return "touch";
  case kivo::syncDeleteFile:
    return "delete";
  case kivo::syncDeleteDirectory:
    return "rmdir";
  default:
    return "skip";
  }
}

// Failure is tested first, so a failed action reads "failed PATH: why" whatever its kind. A
// planned upload of one byte reads "would put a.txt (1 byte, REASON)"; only copies show a size.
std::string actionLine(const kivo::SyncAction& action, bool download, bool dryRun,
                       kivo::Status status, const std::string& why) {
  const std::string path = shownPath(action);
  if (kivo::failed(status)) return "failed " + path + ": " + why;
  if (action.kind == kivo::syncSkip) return "skipped " + path + ": " + action.reason;
  std::string text = (dryRun ? "would " : "") + actionVerb(action, download) + " " + path;
  if (isCopy(action))
    text += " (" + std::to_string(action.size) + (action.size == 1 ? " byte, " : " bytes, ") +
            action.reason + ")";
  else if (action.kind == kivo::syncSetTime)
    text += " (" + action.reason + ")";
  return text;
}

std::string syncSummaryLine(const SyncTotals& totals, double elapsed) {
  return std::to_string(totals.transferred) + " transferred, " + std::to_string(totals.deleted) +
         " deleted, " + std::to_string(totals.unchanged) + " unchanged, " +
         std::to_string(totals.skipped) + " skipped, " + std::to_string(totals.failed) +
         " failed, " + formatByteCount(totals.bytes) + " in " + seconds(elapsed) + " s";
}

std::string retryLine(const std::string& what, const std::string& why, int32_t attempt,
                      int32_t attempts, int32_t delayMs) {
  // Line ends at the end of the reason are removed because the text goes on behind it; a delay of
  // 1500 ms is shown as "1.5 s".
  std::string reason = why;
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r'))
    reason.pop_back();
  return "retry " + what + ": " + reason + " (attempt " + std::to_string(attempt) + " of " +
         std::to_string(attempts) + " in " + seconds(delayMs / 1000.0) + " s)";
}

// Adds up the copies in advance, which gives the bar its totals. A negative size counts as 0, so
// it cannot lower the sum. The unchanged count comes from the plan because ActionEnded does not
// count such files. The clock starts here, after syncCommand has planned, so the seconds leave
// planning out.
SyncReport::SyncReport(const kivo::SyncPlan& plan, std::ostream& out, std::ostream& errors,
                       bool quiet, bool json, std::ostream* bar)
    : plan_(plan), download_(plan.options.direction == kivo::syncDownload), out_(out),
      errors_(errors), quiet_(quiet), json_(json), bar_(bar), started_(Clock::now()) {
  totals_.unchanged = plan.unchanged;
  for (const kivo::SyncAction& action : plan.actions) {
    if (!isCopy(action)) continue;
    ++filesToMove_;
    bytesToMove_ += std::max<int64_t>(action.size, 0);
  }
}

// Quiet drops both forms, JSON included, while the counting elsewhere goes on. Callers pass an
// empty text where they know JSON is on.
void SyncReport::line(const std::string& text, const std::string& json) {
  if (quiet_) return;
  clearBar();
  if (json_)
    out_ << json << "\n";
  else
    out_ << forDescriptor(STDOUT_FILENO, text) << "\n";
  out_.flush();
}

// With JSON the notes join the other objects on the output stream; as text they go to the error
// stream, apart from the action lines.
void SyncReport::plan(bool dryRun) {
  for (const std::string& note : plan_.notes) {
    if (json_)
      line("", JsonObject().add("type", "note").add("text", note).text());
    else if (!quiet_)
      errors_ << "kivoftp: note: " << note << "\n";
  }
  if (!dryRun) return;
  for (const kivo::SyncAction& action : plan_.actions) {
    JsonObject object;
    object.add("type", "action").add("action", actionVerb(action, download_));
    object.add("path", action.path).add("reason", action.reason).add("bytes", action.size);
    object.add("planned", true);
    line(actionLine(action, download_, true), object.text());
    if (action.kind == kivo::syncSkip) ++totals_.skipped;
  }
}

// Each action raises at most one result counter, and failure comes before kind. A directory made
// or a time set raises none when it succeeds.
void SyncReport::ActionEnded(const kivo::SyncAction& action, kivo::Status status,
                             const std::string& reason) {
  const bool ok = !kivo::failed(status);
  if (!ok) {
    ++totals_.failed;
  } else if (action.kind == kivo::syncSkip) {
    ++totals_.skipped;
  } else if (isCopy(action)) {
    ++totals_.transferred;
    totals_.bytes += std::max<int64_t>(action.size, 0);
  } else if (action.kind == kivo::syncDeleteFile || action.kind == kivo::syncDeleteDirectory) {
    ++totals_.deleted;
  }
  // Counts failed copies too, so the bar's file count can reach its total in a run with errors.
  if (isCopy(action)) ++filesDone_;
  JsonObject object;
  object.add("type", "action").add("action", actionVerb(action, download_));
  object.add("path", action.path).add("reason", action.reason).add("bytes", action.size);
  object.add("ok", ok);
  if (!ok) {
    object.add("error", static_cast<int64_t>(kivo::errorCode(status)));
    object.add("message", reason);
  }
  line(actionLine(action, download_, false, status, reason), object.text());
  // line() has just blanked the bar, so it is drawn again at once rather than after the usual
  // pause.
  draw(true);
}

void SyncReport::Retrying(const std::string& what, const std::string& reason, int32_t attempt,
                          int32_t attempts, int32_t delayMs) {
  if (quiet_) return;
  if (json_) {
    JsonObject object;
    object.add("type", "retry").add("what", what).add("reason", reason);
    object.add("attempt", static_cast<int64_t>(attempt));
    object.add("attempts", static_cast<int64_t>(attempts));
    object.add("delay_ms", static_cast<int64_t>(delayMs));
    line("", object.text());
    return;
  }
  // This branch writes to the error stream without going through line(), so it has to clear the
  // bar itself.
  clearBar();
  errors_ << "kivoftp: "
          << forDescriptor(STDERR_FILENO, retryLine(what, reason, attempt, attempts, delayMs))
          << "\n";
  errors_.flush();
}

void SyncReport::Bytes(int64_t moved) {
  // The value is a running total and replaces the old one; adding it would count earlier bytes
  // again.
  moved_ = moved;
  draw(false);
}

// Does nothing without a bar or when the plan copies no files. Unless now is set, calls within 200
// ms of the last drawing are skipped, so frequent Bytes() calls do not flood the terminal.
void SyncReport::draw(bool now) {
  if (!bar_ || filesToMove_ == 0) return;
  const Clock::time_point at = Clock::now();
  if (!now && at - drawn_ < std::chrono::milliseconds(200)) return;
  drawn_ = at;
  ProgressSample sample;
  sample.bytes = moved_;
  sample.total = bytesToMove_;
  sample.seconds = std::chrono::duration<double>(at - started_).count();
  std::string text = std::to_string(filesDone_) + "/" + std::to_string(filesToMove_) + " files  " +
                     formatProgressLine(sample);
  const size_t width = text.size();
  // A carriage return moves the cursor but erases nothing. When 60 characters are followed by 55,
  // five blanks cover the old tail.
  if (width < barWidth_) text += std::string(barWidth_ - width, ' ');
  barWidth_ = width;
  *bar_ << "\r" << text << std::flush;
}

// A width of 0 means no bar is showing, so repeated calls write nothing.
void SyncReport::clearBar() {
  if (!bar_ || barWidth_ == 0) return;
  *bar_ << "\r" << std::string(barWidth_, ' ') << "\r" << std::flush;
  barWidth_ = 0;
}

// A real run reports what ActionEnded counted. A dry run has no such calls, so its totals are
// worked out from the plan as if each action succeeded.
SyncTotals SyncReport::finish(bool dryRun) {
  clearBar();
  const double elapsed = std::chrono::duration<double>(Clock::now() - started_).count();
  if (dryRun) {
    // plan(true) has already counted the skipped actions; without this reset the loop below would
    // count them twice.
    totals_ = SyncTotals{};
    totals_.unchanged = plan_.unchanged;
    for (const kivo::SyncAction& action : plan_.actions) {
      if (isCopy(action)) {
        ++totals_.transferred;
        totals_.bytes += std::max<int64_t>(action.size, 0);
      }
      if (action.kind == kivo::syncDeleteFile || action.kind == kivo::syncDeleteDirectory)
        ++totals_.deleted;
      if (action.kind == kivo::syncSkip) ++totals_.skipped;
    }
  }
  JsonObject summary;
  summary.add("type", "summary").add("dry_run", dryRun);
  summary.add("transferred", totals_.transferred).add("deleted", totals_.deleted);
  summary.add("unchanged", totals_.unchanged).add("skipped", totals_.skipped);
  summary.add("failed", totals_.failed).add("bytes", totals_.bytes).add("seconds", elapsed);
  line((dryRun ? "would be: " : "") + syncSummaryLine(totals_, elapsed), summary.text());
  return totals_;
}

} // namespace kivoftp
