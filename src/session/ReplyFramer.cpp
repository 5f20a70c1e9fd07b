#include "session/ReplyFramer.h"

#include <kivoftp/Constants.h>

namespace kivo::session {
namespace {

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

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

Status ReplyFramer::push(std::string_view bytes) {
  size_t start = 0;
  while (start < bytes.size()) {
    const size_t end = bytes.find('\n', start);
    if (end == std::string_view::npos) {
      partial_.append(bytes.substr(start));
      if (partial_.size() > maxLineBytes) {
        reset();
        return makeError(mrProtocol);
      }
      return 0;
    }
    const std::string_view rest = bytes.substr(start, end + 1 - start);
    start = end + 1;
    Status status = 0;
    if (partial_.empty()) {
      status = frameLine(rest);
    } else {
      partial_.append(rest);
      status = frameLine(partial_);
      partial_.clear();
    }
    if (failed(status)) {
      reset();
      return status;
    }
  }
  return 0;
}

Status ReplyFramer::frameLine(std::string_view line) {
  if (line.size() > maxLineBytes || line.find('\0') != std::string_view::npos)
    return makeError(mrProtocol);
  if (!insideReply() && !startsWithReplyCode(line)) return makeError(mrProtocol);
  replyBytes_ += line.size();
  if (replyBytes_ > maxReplyBytes) return makeError(mrProtocol);
  const int32_t code = replyCodeOf(line);
  if (code != 0) replyBytes_ = 0;
  lines_.push_back(Line{std::string(line), code});
  return 0;
}

bool ReplyFramer::pop(Line* out) {
  if (head_ == lines_.size()) return false;
  *out = std::move(lines_[head_++]);
  if (head_ == lines_.size()) {
    lines_.clear();
    head_ = 0;
  }
  return true;
}

void ReplyFramer::reset() {
  partial_.clear();
  lines_.clear();
  head_ = 0;
  replyBytes_ = 0;
}

} // namespace kivo::session
