// Watches one transfer's events: draws the progress bar and keeps the verb's first reply.
#pragma once

#include "ProgressLine.h"

#include <kivoftp/Ftp.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

namespace kivoftp {

/// Advised to the Ftp object for the length of one transfer. With a progress bar it redraws
/// one line on its stream from the per-chunk Progress64 events, a few times a second.
class TransferWatcher : public kivo::FtpEvents {
public:
  /// Watches ftp; draws on bar when given (nullptr = no progress bar).
  TransferWatcher(kivo::Ftp& ftp, std::ostream* bar);
  /// Ends the bar's line and stops watching.
  ~TransferWatcher() override;
  TransferWatcher(const TransferWatcher&) = delete;
  TransferWatcher& operator=(const TransferWatcher&) = delete;

  /// Draws the last state and ends the line (once; later calls do nothing).
  void finish();
  /// The text of the transfer verb's preliminary (1xx) reply, without its line end.
  const std::string& preliminaryReply() const { return preliminaryReply_; }

  /// Per-chunk counts drive the bar.
  void Progress64(int32_t ftpCmd, int32_t status, const std::string& reply, int32_t countLow,
                  int32_t countHigh, int32_t sizeLow, int32_t sizeHigh) override;

private:
  using Clock = std::chrono::steady_clock;
  void draw();

  kivo::Ftp& ftp_;
  uint32_t cookie_ = 0;
  std::ostream* bar_;
  std::optional<ProgressSample> sample_;
  Clock::time_point started_;
  Clock::time_point lastDrawn_;
  size_t lastWidth_ = 0;
  std::string preliminaryReply_;
};

} // namespace kivoftp
