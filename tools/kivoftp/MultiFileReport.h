// The report of one mget or mput as it runs: a line per file as the library adds its result,
// the byte counts from the transfer events, and on a terminal a progress bar for the file in
// flight and the whole call, redrawn from a timer on the loop.
#pragma once

#include "MultiFileLines.h"
#include "ProgressLine.h"

#include <kivoftp/Ftp.h>
#include <kivoftp/Strings.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace kivoftp {

class MultiFileReport : public kivo::FtpEvents {
public:
  /// The size of a file just transferred, by the name the library reports.
  using FileSize = std::function<int64_t(const std::string& name, int64_t bytesMoved)>;

  /// How the report is written.
  struct Output {
    std::ostream& out; ///< the lines
    bool quiet;        ///< no lines
    bool json;         ///< one JSON object per file and one for the summary instead of lines
    std::ostream* bar; ///< the progress bar (nullptr: none)
  };
  /// Watches ftp. Names that begin with prefix are shown without it.
  MultiFileReport(kivo::Ftp& ftp, std::string verb, FileSize fileSize, std::string prefix,
                  Output output);
  ~MultiFileReport() override;
  MultiFileReport(const MultiFileReport&) = delete;
  MultiFileReport& operator=(const MultiFileReport&) = delete;

  /// The collections to hand to MGet or MPut.
  kivo::Variant transferredArgument();
  kivo::Variant failuresArgument();
  /// A file moved: the name the library reported, its remote path (as the commands named it)
  /// and its size here.
  struct MovedFile {
    std::string name;
    std::string remotePath;
    int64_t bytes = 0;
  };
  /// The files moved so far, in their order.
  const std::vector<MovedFile>& moved() const { return moved_; }
  /// A file moved whose check against the server failed (reason): counted and printed as
  /// failed.
  void failedCheck(const std::string& name, const std::string& reason);
  /// Ends the bar and prints the summary line; the totals.
  MultiFileTotals finish();

  /// Per-chunk counts of the file in flight.
  void Progress64(int32_t ftpCmd, int32_t status, const std::string& reply, int32_t countLow,
                  int32_t countHigh, int32_t sizeLow, int32_t sizeHigh) override;
  /// A file tried again: one line on stderr (a JSON object with --json).
  void Retrying(const std::string& what, const std::string& reason, int32_t attempt,
                int32_t attempts, int32_t delayMs) override;

private:
  class Collection;
  using Clock = std::chrono::steady_clock;

  void transferred(const std::string& name, const kivo::FileDetail& detail);
  void failed(const std::string& text, const kivo::FileDetail& detail);
  void printLine(const std::string& line, const std::string& json);
  std::string shown(const std::string& name) const;
  void draw();
  void clearBar();
  void stopTimer();

  kivo::Ftp& ftp_;
  uint32_t cookie_ = 0;
  std::string verb_;
  FileSize fileSize_;
  std::string prefix_;
  std::ostream& out_;
  bool quiet_;
  bool json_;
  std::ostream* bar_;
  std::shared_ptr<Collection> transferred_;
  std::shared_ptr<Collection> failures_;
  MultiFileTotals totals_;
  std::vector<MovedFile> moved_;
  Clock::time_point started_;
  uint32_t timer_ = 0;
  std::optional<ProgressSample> file_;
  Clock::time_point fileStarted_;
  size_t barWidth_ = 0;
};

} // namespace kivoftp
