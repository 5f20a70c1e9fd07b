#include "session/ReplyFramer.h"

#include "common/Decimal.h"

#include <kivoftp/Constants.h>

namespace kivo::session {
namespace {

// The first line of a reply must start with a reply code: three digits (the first 1 to 5),
// then a space, a hyphen or the end of the line.
bool startsWithReplyCode(std::string_view line) {
  if (line.size() < 4 || line[0] < '1' || line[0] > '5' || !isDigit(line[1]) || !isDigit(line[2]))
    return false;
  const char fourth = line[3];
  return fourth == ' ' || fourth == '-' || fourth == '\r' || fourth == '\n';
}

// A line ends a reply when it begins with a digit and its fourth byte is not "-"; the code
// is the value of the digits at its start, at most three.
int32_t replyCodeOf(std::string_view line) {
  if (line.empty() || !isDigit(line[0])) return 0;
  if (line.size() > 3 && line[3] == '-') return 0;
  int32_t code = 0;
  for (size_t i = 0; i < 3 && i < line.size() && isDigit(line[i]); ++i)
    code = code * 10 + (line[i] - '0');
  return code;
}

} // namespace

Status ReplyFramer::push(std::string_view bytes, uint64_t stamp) {
  if (bytes.find('\0') != std::string_view::npos) {
    reset();
    return makeError(mrProtocol);
  }
  if (bytes.empty()) return 0;
  // A reply whose first byte comes now is stamped so; one begun earlier keeps its stamp.
  if (buffer_.size() == replyStart_) replyStamp_ = stamp;
  buffer_.append(bytes);
  Status status = 0;
  size_t scan = buffer_.size() - bytes.size();
  for (size_t end = buffer_.find('\n', scan); end != std::string::npos;
       end = buffer_.find('\n', lineStart_)) {
    if (failed(status = frameLine(end + 1, stamp))) break;
  }
  if (!failed(status) &&
      (buffer_.size() - lineStart_ > maxLineBytes || buffer_.size() - replyStart_ > maxReplyBytes))
    status = makeError(mrProtocol);
  if (failed(status)) {
    reset();
    return status;
  }
  if (replyStart_ > 0) {
    buffer_.erase(0, replyStart_);
    lineStart_ -= replyStart_;
    replyStart_ = 0;
  }
  return 0;
}

Status ReplyFramer::frameLine(size_t lineEnd, uint64_t stamp) {
  const std::string_view line(buffer_.data() + lineStart_, lineEnd - lineStart_);
  if (line.size() > maxLineBytes || lineEnd - replyStart_ > maxReplyBytes)
    return makeError(mrProtocol);
  if (lineStart_ == replyStart_ && !startsWithReplyCode(line)) return makeError(mrProtocol);
  lineStart_ = lineEnd;
  const int32_t code = replyCodeOf(line);
  if (code == 0) return 0;
  ready_.push_back(Framed{code, buffer_.substr(replyStart_, lineEnd - replyStart_), replyStamp_});
  // Any byte after this line came with the bytes being pushed.
  replyStart_ = lineEnd;
  replyStamp_ = stamp;
  return 0;
}

bool ReplyFramer::pop(Framed* out) {
  if (ready_.empty()) return false;
  *out = std::move(ready_.front());
  ready_.pop_front();
  return true;
}

void ReplyFramer::reset() {
  buffer_.clear();
  replyStart_ = 0;
  lineStart_ = 0;
  ready_.clear();
}

} // namespace kivo::session
