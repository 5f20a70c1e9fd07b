#include "MultiFileReport.h"

#include "Json.h"
#include "SyncReport.h"
#include "TerminalText.h"
#include "TransferEvents.h"

#include <kivoftp/EventLoop.h>

#include <unistd.h>

#include <iostream>
#include <optional>

namespace kivoftp {

// A result collection that hands each text to the report as the library adds it, with the
// file's details that follow each text.
class MultiFileReport::Collection : public kivo::Strings, public kivo::FileDetails {
public:
  using Handler = void (MultiFileReport::*)(const std::string&, const kivo::FileDetail&);
  Collection(MultiFileReport& report, Handler onAdd) : report_(report), onAdd_(onAdd) {}
  kivo::Status Add(const std::string& item, int32_t) override {
    flush();
    pending_ = item;
    return kivo::kOk;
  }
  void Detail(const std::string& text, const kivo::FileDetail& detail) override {
    if (pending_ && *pending_ == text) pending_.reset();
    (report_.*onAdd_)(text, detail);
  }
  /// A text that came without its details.
  void flush() {
    if (!pending_) return;
    const std::string text = std::move(*pending_);
    pending_.reset();
    (report_.*onAdd_)(text, kivo::FileDetail{});
  }

private:
  MultiFileReport& report_;
  Handler onAdd_;
  std::optional<std::string> pending_;
};

MultiFileReport::MultiFileReport(kivo::Ftp& ftp, std::string verb, FileSize fileSize,
                                 std::string prefix, Output output)
    : ftp_(ftp), verb_(std::move(verb)), fileSize_(std::move(fileSize)), prefix_(std::move(prefix)),
      out_(output.out), quiet_(output.quiet), json_(output.json), bar_(output.bar),
      transferred_(std::make_shared<Collection>(*this, &MultiFileReport::transferred)),
      failures_(std::make_shared<Collection>(*this, &MultiFileReport::failed)),
      started_(Clock::now()) {
  ftp_.Advise(this, &cookie_);
  // The bar is redrawn from a timer, so a file that stalls still shows time passing.
  if (bar_ != nullptr)
    timer_ = kivo::EventLoop::current().startTimer(static_cast<uint32_t>(kRedrawInterval.count()),
                                                   [this](uint32_t) { draw(); });
}

MultiFileReport::~MultiFileReport() {
  stopTimer();
  ftp_.Unadvise(cookie_);
}

void MultiFileReport::stopTimer() {
  if (timer_ != 0) kivo::EventLoop::current().killTimer(timer_);
  timer_ = 0;
}

kivo::Variant MultiFileReport::transferredArgument() {
  return kivo::Variant(kivo::ObjectPtr(transferred_));
}

kivo::Variant MultiFileReport::failuresArgument() {
  return kivo::Variant(kivo::ObjectPtr(failures_));
}

void MultiFileReport::Progress64(int32_t ftpCmd, int32_t status, const std::string& reply,
                                 int32_t countLow, int32_t countHigh, int32_t sizeLow,
                                 int32_t sizeHigh) {
  // Data moved: per-chunk events carry no reply text.
  if (!isTransferVerb(ftpCmd) || status != kivo::ftpInProgress || !reply.empty()) return;
  const Clock::time_point now = Clock::now();
  if (!file_) {
    file_ = ProgressSample{};
    fileStarted_ = now;
  }
  file_->bytes = joinedCount(countLow, countHigh);
  if (sizeLow == -1 && sizeHigh == 0)
    file_->total.reset();
  else
    file_->total = joinedCount(sizeLow, sizeHigh);
  file_->seconds = std::chrono::duration<double>(now - fileStarted_).count();
}

void MultiFileReport::transferred(const std::string& name, const kivo::FileDetail& detail) {
  const int64_t bytes = fileSize_(name, file_ ? file_->bytes : 0);
  file_.reset();
  ++totals_.transferred;
  totals_.bytes += bytes;
  moved_.push_back(MovedFile{name, detail.remotePath, bytes});
  JsonObject json;
  json.add("type", "file").add("direction", verb_).add("name", shown(name)).add("bytes", bytes);
  json.add("ok", true);
  printLine(transferredLine(verb_, shown(name), bytes), json.text());
}

void MultiFileReport::failed(const std::string& text, const kivo::FileDetail& detail) {
  file_.reset();
  FileFailure failure = describeFailure(text, detail.reason);
  ++(failure.skipped ? totals_.skipped : totals_.failed);
  if (failure.unmatched) totals_.unmatched.push_back(failure.name);
  failure.name = shown(failure.name);
  JsonObject json;
  json.add("type", "file").add("direction", verb_).add("name", failure.name);
  json.add("ok", failure.skipped).add("skipped", failure.skipped).add("reason", failure.reason);
  printLine(failureLine(failure), json.text());
}

void MultiFileReport::Retrying(const std::string& what, const std::string& reason, int32_t attempt,
                               int32_t attempts, int32_t delayMs) {
  if (quiet_ && !json_) return;
  clearBar();
  if (json_) {
    JsonObject json;
    json.add("type", "retry").add("what", shown(what)).add("reason", reason);
    json.add("attempt", static_cast<int64_t>(attempt));
    json.add("attempts", static_cast<int64_t>(attempts));
    json.add("delay_ms", static_cast<int64_t>(delayMs));
    out_ << json.text() << "\n" << std::flush;
    return;
  }
  std::cerr << "kivoftp: "
            << forDescriptor(STDERR_FILENO,
                             retryLine(shown(what), reason, attempt, attempts, delayMs))
            << "\n"
            << std::flush;
}

std::string MultiFileReport::shown(const std::string& name) const {
  if (prefix_.empty() || name.size() <= prefix_.size() || name.compare(0, prefix_.size(), prefix_))
    return name;
  return name.substr(prefix_.size());
}

void MultiFileReport::printLine(const std::string& line, const std::string& json) {
  clearBar();
  if (json_)
    out_ << json << "\n" << std::flush;
  else if (!quiet_)
    out_ << forDescriptor(STDOUT_FILENO, line) << "\n" << std::flush;
}

// One line: the whole call so far, then the file in flight.
void MultiFileReport::draw() {
  if (bar_ == nullptr) return;
  if (file_) file_->seconds = std::chrono::duration<double>(Clock::now() - fileStarted_).count();
  const int64_t files = totals_.transferred + totals_.skipped + totals_.failed;
  std::string line = std::to_string(files) + " done, " + formatByteCount(totals_.bytes);
  if (file_) line += " | " + formatProgressLine(*file_);
  *bar_ << "\r" << coveringLine(line, &barWidth_) << std::flush;
}

void MultiFileReport::clearBar() {
  if (bar_ == nullptr || barWidth_ == 0) return;
  *bar_ << "\r" << std::string(barWidth_, ' ') << "\r" << std::flush;
  barWidth_ = 0;
}

void MultiFileReport::failedCheck(const std::string& name, const std::string& reason) {
  --totals_.transferred;
  ++totals_.failed;
  FileFailure failure{name, "verification failed: " + reason};
  failure.name = shown(name);
  JsonObject json;
  json.add("type", "file").add("direction", verb_).add("name", failure.name);
  json.add("ok", false).add("skipped", false).add("reason", failure.reason);
  printLine(failureLine(failure), json.text());
}

MultiFileTotals MultiFileReport::finish() {
  transferred_->flush();
  failures_->flush();
  stopTimer();
  clearBar();
  bar_ = nullptr;
  totals_.seconds = std::chrono::duration<double>(Clock::now() - started_).count();
  if (json_) {
    JsonObject json;
    json.add("type", "summary").add("transferred", totals_.transferred);
    json.add("skipped", totals_.skipped).add("failed", totals_.failed);
    json.add("bytes", totals_.bytes).add("seconds", totals_.seconds);
    out_ << json.text() << "\n" << std::flush;
  } else if (!quiet_) {
    out_ << summaryLine(totals_) << "\n" << std::flush;
  }
  return totals_;
}

} // namespace kivoftp
