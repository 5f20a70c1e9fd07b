// Fuzzes the reply framer: the same bytes are pushed once line by line and once in pieces the
// fuzzer chooses. Both must frame the same replies with the same codes, fail on the same input,
// and never hand out a reply that is over-long, holds a NUL or starts without a code.
#include "session/ReplyFramer.h"

#include <kivoftp/Status.h>

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

using kivo::session::ReplyFramer;

struct Framed {
  std::vector<ReplyFramer::Framed> replies;
  bool failed = false;
};

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// A reply: whole lines within the bounds and without NUL, the first opening with a reply code,
// none but the last ending it, and the code taken from the last.
void checkReply(const ReplyFramer::Framed& reply) {
  const std::string& bytes = reply.bytes;
  if (bytes.empty() || bytes.size() > ReplyFramer::maxReplyBytes || bytes.back() != '\n' ||
      bytes.find('\0') != std::string::npos)
    std::abort();
  if (bytes.size() < 4 || bytes[0] < '1' || bytes[0] > '5' || !isDigit(bytes[1]) ||
      !isDigit(bytes[2]))
    std::abort();
  if (reply.code < 1 || reply.code > 999) std::abort();
  size_t start = 0;
  while (start < bytes.size()) {
    const size_t end = bytes.find('\n', start) + 1;
    const std::string_view line(bytes.data() + start, end - start);
    if (line.size() > ReplyFramer::maxLineBytes) std::abort();
    // A line ends a reply when it begins with digits whose value is not 0 and its fourth
    // byte is not "-".
    int32_t code = 0;
    for (size_t i = 0; i < 3 && i < line.size() && isDigit(line[i]); ++i)
      code = code * 10 + (line[i] - '0');
    const bool endsReply = code != 0 && !(line.size() > 3 && line[3] == '-');
    if (endsReply != (end == bytes.size())) std::abort();
    start = end;
  }
}

// Takes every framed reply, checking each one.
void drain(ReplyFramer& framer, Framed* out) {
  ReplyFramer::Framed reply;
  while (framer.pop(&reply)) {
    checkReply(reply);
    out->replies.push_back(reply);
  }
}

// Pushes the pieces in order, stopping at the first failure.
Framed frame(const std::vector<std::string_view>& pieces) {
  ReplyFramer framer;
  Framed result;
  for (std::string_view piece : pieces) {
    if (kivo::failed(framer.push(piece))) {
      result.failed = true;
      ReplyFramer::Framed reply;
      if (framer.pop(&reply) || framer.insideReply()) std::abort();
      return result;
    }
    drain(framer, &result);
  }
  return result;
}

std::vector<std::string_view> splitIntoLines(std::string_view stream) {
  std::vector<std::string_view> lines;
  while (!stream.empty()) {
    const size_t end = stream.find('\n');
    const size_t length = end == std::string_view::npos ? stream.size() : end + 1;
    lines.push_back(stream.substr(0, length));
    stream.remove_prefix(length);
  }
  return lines;
}

std::vector<std::string_view> splitIntoPieces(std::string_view stream,
                                              const std::vector<uint8_t>& lengths) {
  std::vector<std::string_view> pieces;
  for (size_t i = 0; !stream.empty(); ++i) {
    const size_t length = lengths.empty() ? stream.size() : size_t{lengths[i % lengths.size()]} + 1;
    pieces.push_back(stream.substr(0, length));
    stream.remove_prefix(std::min(length, stream.size()));
  }
  return pieces;
}

bool sameReply(const ReplyFramer::Framed& a, const ReplyFramer::Framed& b) {
  return a.bytes == b.bytes && a.code == b.code;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider provider(data, size);
  const auto flags = provider.ConsumeIntegral<uint8_t>();
  std::vector<uint8_t> lengths(flags & 15);
  for (uint8_t& length : lengths)
    length = provider.ConsumeIntegral<uint8_t>();
  // A run of filler near the line bound, at a chosen place, reaches the bound cheaply.
  const bool longRun = (flags & 0x10) != 0;
  const auto runPlace = provider.ConsumeIntegral<uint16_t>();
  const auto runShift = provider.ConsumeIntegral<uint8_t>() % 16;
  std::string stream = provider.ConsumeRemainingBytesAsString();
  if (longRun)
    stream.insert(std::min<size_t>(runPlace, stream.size()),
                  std::string(ReplyFramer::maxLineBytes - 8 + runShift, 'x'));

  const Framed byLines = frame(splitIntoLines(stream));
  const Framed byPieces = frame(splitIntoPieces(stream, lengths));
  if (byLines.failed != byPieces.failed) std::abort();
  if (!byLines.failed && byLines.replies.size() != byPieces.replies.size()) std::abort();
  if (byPieces.replies.size() > byLines.replies.size()) std::abort();
  for (size_t i = 0; i < byPieces.replies.size(); ++i)
    if (!sameReply(byLines.replies[i], byPieces.replies[i])) std::abort();
  return 0;
}
