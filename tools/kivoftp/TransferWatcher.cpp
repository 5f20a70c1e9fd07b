// Watches one transfer's events: draws the progress bar and keeps the verb's first reply.
#include "TransferWatcher.h"

namespace kivoftp {
namespace {

constexpr auto kRedrawInterval = std::chrono::milliseconds(200);

bool isTransferVerb(int32_t command) {
  return command == kivo::ftpRetrieve || command == kivo::ftpStore ||
         command == kivo::ftpStoreUnique || command == kivo::ftpAppend;
}

// A 64-bit count from its two halves split at bit 31.
int64_t joined(int32_t low, int32_t high) {
  return static_cast<int64_t>(high) * (int64_t{1} << 31) + low;
}

} // namespace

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
  int64_t bytes = joined(countLow, countHigh);
  if (!sample_) {
    sample_ = ProgressSample{};
    sample_->bytesAtStart = bytes;
    started_ = now;
  }
  sample_->bytes = bytes;
  if (sizeLow == -1 && sizeHigh == 0)
    sample_->total.reset();
  else
    sample_->total = joined(sizeLow, sizeHigh);
  sample_->seconds = std::chrono::duration<double>(now - started_).count();
  if (bar_ != nullptr && now - lastDrawn_ >= kRedrawInterval) {
    lastDrawn_ = now;
    draw();
  }
}

void TransferWatcher::draw() {
  std::string line = formatProgressLine(*sample_);
  size_t width = line.size();
  if (width < lastWidth_) line.append(lastWidth_ - width, ' ');
  lastWidth_ = width;
  *bar_ << "\r" << line << std::flush;
}

void TransferWatcher::finish() {
  if (bar_ == nullptr || !sample_) return;
  draw();
  *bar_ << "\n" << std::flush;
  bar_ = nullptr;
}

} // namespace kivoftp
