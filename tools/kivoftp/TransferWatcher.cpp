// Watches one transfer's events: draws the progress bar and keeps the verb's first reply.
#include "TransferWatcher.h"

#include "TransferEvents.h"

namespace kivoftp {

TransferWatcher::TransferWatcher(kivo::Ftp& ftp, std::ostream* bar) : ftp_(ftp), bar_(bar) {
  ftp_.Advise(this, &cookie_);
}

TransferWatcher::~TransferWatcher() {
  finish();
  ftp_.Unadvise(cookie_);
}

void TransferWatcher::Progress64(int32_t ftpCmd, int32_t status, const std::string& reply,
                                 int32_t countLow, int32_t countHigh, int32_t sizeLow,
                                 int32_t sizeHigh) {
  if (!isTransferVerb(ftpCmd) || status != kivo::ftpInProgress) return;
  if (!reply.empty()) {
    if (reply[0] == '1' && preliminaryReply_.empty())
      preliminaryReply_ = reply.substr(0, reply.find_first_of("\r\n"));
    return;
  }
  // Data moved: the reply reader holds no reply text between the verb's replies.
  auto now = Clock::now();
  int64_t bytes = joinedCount(countLow, countHigh);
  if (!sample_) {
    sample_ = ProgressSample{};
    sample_->bytesAtStart = bytes;
    started_ = now;
  }
  sample_->bytes = bytes;
  if (sizeLow == -1 && sizeHigh == 0)
    sample_->total.reset();
  else
    sample_->total = joinedCount(sizeLow, sizeHigh);
  sample_->seconds = std::chrono::duration<double>(now - started_).count();
  if (bar_ != nullptr && now - lastDrawn_ >= kRedrawInterval) {
    lastDrawn_ = now;
    draw();
  }
}

void TransferWatcher::draw() {
  *bar_ << "\r" << coveringLine(formatProgressLine(*sample_), &lastWidth_) << std::flush;
}

void TransferWatcher::finish() {
  if (bar_ == nullptr || !sample_) return;
  draw();
  *bar_ << "\n" << std::flush;
  bar_ = nullptr;
}

} // namespace kivoftp
