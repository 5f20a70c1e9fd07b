// Fuzzes the 227 reply parser. A success must name four numbers 0..255 and a port 0..65535,
// all read from between the first "(" and the first ")": the same numbers must stand there as
// the only digit runs, and changing the text around the parentheses must not change the result.
#include "transfer/PassiveReply.h"

#include <kivoftp/Status.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

using kivo::transfer::PassiveEndpoint;

// The decimal digit runs of text, as numbers (runs longer than 3 digits count as 1000).
std::vector<int32_t> digitRuns(std::string_view text) {
  std::vector<int32_t> runs;
  for (size_t i = 0; i < text.size();) {
    if (text[i] < '0' || text[i] > '9') {
      ++i;
      continue;
    }
    int32_t value = 0;
    size_t digits = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits)
      value = value * 10 + (text[i] - '0');
    runs.push_back(digits > 3 ? 1000 : value);
  }
  return runs;
}

std::vector<int32_t> hostNumbers(const std::string& host) {
  std::vector<int32_t> numbers;
  size_t start = 0;
  while (true) {
    const size_t dot = host.find('.', start);
    const std::string part = host.substr(start, dot - start);
    if (part.empty() || part.size() > 3 ||
        part.find_first_not_of("0123456789") != std::string::npos)
      std::abort();
    numbers.push_back(std::stoi(part));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return numbers;
}

bool same(const PassiveEndpoint& a, const PassiveEndpoint& b) {
  return a.host == b.host && a.port == b.port;
}

void checkHostChoice(const std::string& replyHost, const std::string& controlPeer, uint8_t flags) {
  const bool useControl = (flags & 1) != 0;
  const bool useReply = (flags & 2) != 0;
  const std::string chosen =
      kivo::transfer::choosePassiveHost(replyHost, controlPeer, useControl, useReply);
  if (chosen != replyHost && chosen != controlPeer) std::abort();
  if (useControl && chosen != controlPeer) std::abort();
  if (!useControl && !useReply && !controlPeer.empty() && chosen != controlPeer) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  PassiveEndpoint endpoint;
  const kivo::Status status = kivo::transfer::parsePassiveReply(text, &endpoint);
  const size_t open = text.find('(');
  const size_t close = text.find(')');
  const bool parenthesised =
      open != std::string::npos && close != std::string::npos && open < close;
  if (!parenthesised && status == kivo::kOk) std::abort();
  if (!parenthesised) return 0;

  const std::string inside = text.substr(open + 1, close - open - 1);
  const std::string elsewhere = "227 Entering Passive Mode 9,9,9,9,9,9 (" + inside + ") 7,7";
  PassiveEndpoint moved;
  if (kivo::transfer::parsePassiveReply(elsewhere, &moved) != status) std::abort();
  if (status != kivo::kOk) return 0;
  if (!same(endpoint, moved)) std::abort();

  if (inside.find_first_not_of("0123456789, \t") != std::string::npos) std::abort();
  const std::vector<int32_t> numbers = hostNumbers(endpoint.host);
  if (numbers.size() != 4 || endpoint.port < 0 || endpoint.port > 65535) std::abort();
  for (int32_t number : numbers)
    if (number < 0 || number > 255) std::abort();
  const std::vector<int32_t> runs = digitRuns(inside);
  if (runs.size() != 6) std::abort();
  for (size_t i = 0; i < 4; ++i)
    if (runs[i] != numbers[i]) std::abort();
  if (runs[4] > 255 || runs[5] > 255 || endpoint.port != runs[4] * 256 + runs[5]) std::abort();

  checkHostChoice(endpoint.host, text.substr(0, open), static_cast<uint8_t>(data[0]));
  return 0;
}
