// Fuzzes the reply framer: the same bytes are pushed once line by line and once in pieces the
// fuzzer chooses. Both must frame the same lines with the same codes, fail on the same input,
// and never hand out a line that is over-long, holds a NUL or starts a reply without a code.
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
  std::vector<ReplyFramer::Line> lines;
  bool failed = false;
};

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

void checkLine(const ReplyFramer::Line& line, bool opensReply) {
  const std::string& bytes = line.bytes;
  if (bytes.empty() || bytes.size() > ReplyFramer::maxLineBytes || bytes.back() != '\n' ||
      bytes.find('\0') != std::string::npos || bytes.find('\n') != bytes.size() - 1)
    std::abort();
  if (opensReply && (bytes.size() < 4 || bytes[0] < '1' || bytes[0] > '5' || !isDigit(bytes[1]) ||
                     !isDigit(bytes[2])))
    std::abort();
  if (line.code < 0 || line.code > 999) std::abort();
  const bool continues = bytes.size() > 3 && bytes[3] == '-';
  if (line.code != 0 && (!isDigit(bytes[0]) || continues)) std::abort();
}

// Takes every framed line, checking each one.
void drain(ReplyFramer& framer, Framed* out) {
  ReplyFramer::Line line;
  while (framer.pop(&line)) {
    const bool opensReply = out->lines.empty() || out->lines.back().code != 0;
    checkLine(line, opensReply);
    out->lines.push_back(line);
  }
}

// Pushes the pieces in order, stopping at the first failure.
Framed frame(const std::vector<std::string_view>& pieces) {
  ReplyFramer framer;
  Framed result;
  for (std::string_view piece : pieces) {
    if (kivo::failed(framer.push(piece))) {
      result.failed = true;
      ReplyFramer::Line line;
      if (framer.pop(&line) || framer.insideReply()) std::abort();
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

bool sameLine(const ReplyFramer::Line& a, const ReplyFramer::Line& b) {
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
  if (!byLines.failed && byLines.lines.size() != byPieces.lines.size()) std::abort();
  if (byPieces.lines.size() > byLines.lines.size()) std::abort();
  for (size_t i = 0; i < byPieces.lines.size(); ++i)
    if (!sameLine(byLines.lines[i], byPieces.lines[i])) std::abort();
  return 0;
}
