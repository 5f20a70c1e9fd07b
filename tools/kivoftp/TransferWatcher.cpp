// Watches one transfer's events: draws the progress bar and keeps the verb's first reply.
#include "TransferWatcher.h"

#include "TransferEvents.h"

#include <kivoftp/EventLoop.h>

namespace kivoftp {

TransferWatcher::TransferWatcher(kivo::Ftp& ftp, std::ostream* bar) : ftp_(ftp), bar_(bar) {
  ftp_.Advise(this, &cookie_);
  if (bar_ != nullptr)
    timer_ = kivo::EventLoop::current().startTimer(static_cast<uint32_t>(kRedrawInterval.count()),
                                                   [this](uint32_t) { draw(); });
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
  int64_t bytes = joinedCount(countLow, countHigh);
  if (!sample_) {
    sample_ = ProgressSample{};
    sample_->bytesAtStart = bytes;
    started_ = Clock::now();
    if (count_) countAtStart_ = count_() - bytes;
  }
  sample_->bytes = bytes;
  if (sizeLow == -1 && sizeHigh == 0)
    sample_->total.reset();
  else
    sample_->total = joinedCount(sizeLow, sizeHigh);
}

void TransferWatcher::draw() {
  if (bar_ == nullptr || !sample_) return;
  if (count_) sample_->bytes = std::max(sample_->bytes, count_() - countAtStart_);
  sample_->seconds = std::chrono::duration<double>(Clock::now() - started_).count();
  *bar_ << "\r" << coveringLine(formatProgressLine(*sample_), &lastWidth_) << std::flush;
}

void TransferWatcher::finish() {
  if (timer_ != 0) kivo::EventLoop::current().killTimer(timer_);
  timer_ = 0;
  if (bar_ == nullptr) return;
  if (sample_) {
    draw();
    *bar_ << "\n" << std::flush;
  }
  bar_ = nullptr;
}

} // namespace kivoftp
