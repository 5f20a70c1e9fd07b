// Parsing of "227 Entering Passive Mode (h1,h2,h3,h4,p1,p2)".
#include "transfer/PassiveReply.h"

#include <kivoftp/Constants.h>

#include <array>

namespace kivo::transfer {
namespace {

bool isBlank(char c) {
  return c == ' ' || c == '\t';
}

// One field: optional blanks around 1 to 3 decimal digits whose value is at most 255.
bool parseByteField(std::string_view field, int32_t* out) {
  size_t begin = 0;
  size_t end = field.size();
  while (begin < end && isBlank(field[begin]))
    ++begin;
  while (end > begin && isBlank(field[end - 1]))
    --end;
  if (begin == end || end - begin > 3) return false;
  int32_t value = 0;
  for (size_t i = begin; i < end; ++i) {
    if (field[i] < '0' || field[i] > '9') return false;
    value = value * 10 + (field[i] - '0');
  }
  if (value > 255) return false;
  *out = value;
  return true;
}

} // namespace

Status parsePassiveReply(std::string_view text, PassiveEndpoint* out) {
  const size_t open = text.find('(');
  const size_t close = text.find(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open)
    return makeError(mrProtocol);
  std::string_view inside = text.substr(open + 1, close - open - 1);

  std::array<int32_t, 6> fields{};
  size_t index = 0;
  while (true) {
    const size_t comma = inside.find(',');
    if (index == fields.size() || !parseByteField(inside.substr(0, comma), &fields[index]))
      return makeError(mrProtocol);
    ++index;
    if (comma == std::string_view::npos) break;
    inside.remove_prefix(comma + 1);
  }
  if (index != fields.size()) return makeError(mrProtocol);
  // Port 0 names no port a connection could reach.
  if (fields[4] == 0 && fields[5] == 0) return makeError(mrProtocol);

  out->host = std::to_string(fields[0]) + "." + std::to_string(fields[1]) + "." +
              std::to_string(fields[2]) + "." + std::to_string(fields[3]);
  out->port = fields[4] * 256 + fields[5];
  return kOk;
}

std::string choosePassiveHost(const std::string& replyHost, const std::string& controlPeer,
                              bool useControlAddress, bool useReplyAddress) {
  if (useControlAddress) return controlPeer;
  if (useReplyAddress || replyHost == controlPeer || controlPeer.empty()) return replyHost;
  return controlPeer;
}

} // namespace kivo::transfer
