// Watches one transfer's events: draws the progress bar and keeps the verb's first reply.
#pragma once

#include "ProgressLine.h"

#include <kivoftp/Ftp.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

namespace kivoftp {

/// Advised to the Ftp object for the length of one transfer. With a progress bar it redraws
/// one line on its stream from a timer on the thread's loop every kRedrawInterval, from the
/// latest byte count (the Progress64 events', or the sink's own count when it has one).
class TransferWatcher : public kivo::FtpEvents {
public:
  /// Watches ftp; draws on bar when given (nullptr = no progress bar).
  TransferWatcher(kivo::Ftp& ftp, std::ostream* bar);
  /// Ends the bar's line and stops watching.
  ~TransferWatcher() override;
  TransferWatcher(const TransferWatcher&) = delete;
  TransferWatcher& operator=(const TransferWatcher&) = delete;

  /// A count of the bytes moved that is newer than the events' (a download's sink): read at
  /// every redraw.
  void countFrom(std::function<int64_t()> count) { count_ = std::move(count); }
  /// Draws the last state and ends the line (once; later calls do nothing).
  void finish();
  /// The text of the transfer verb's preliminary (1xx) reply, without its line end.
  const std::string& preliminaryReply() const { return preliminaryReply_; }
  /// The position reached in the file (a restart offset included).
  int64_t position() const { return sample_ ? sample_->bytes : 0; }

  /// Per-chunk counts drive the bar.
  void Progress64(int32_t ftpCmd, int32_t status, const std::string& reply, int32_t countLow,
                  int32_t countHigh, int32_t sizeLow, int32_t sizeHigh) override;

private:
  using Clock = std::chrono::steady_clock;
  void draw();

  kivo::Ftp& ftp_;
  uint32_t cookie_ = 0;
  uint32_t timer_ = 0;
  std::ostream* bar_;
  std::function<int64_t()> count_;
  int64_t countAtStart_ = 0;
  std::optional<ProgressSample> sample_;
  Clock::time_point started_;
  size_t lastWidth_ = 0;
  std::string preliminaryReply_;
};

} // namespace kivoftp
