// LocalDataPort parsing, port stepping and the PORT argument.
#include "transfer/DataPortRange.h"

#include "common/Decimal.h"

#include <arpa/inet.h>

#include <cctype>
#include <cstdint>
#include <limits>

namespace kivo::transfer {

int32_t parseLeadingInt32(std::string_view text) {
  size_t start = 0;
  while (start < text.size() && std::isspace(static_cast<unsigned char>(text[start])))
    ++start;
  return static_cast<int32_t>(
      readLeadingDecimal(text.substr(start), std::numeric_limits<int32_t>::max()).value);
}

DataPortRange DataPortRange::parse(std::string_view text) {
  DataPortRange range;
  const size_t colon = text.find(':');
  range.low = parseLeadingInt32(text.substr(0, colon));
  range.high =
      colon == std::string_view::npos ? range.low : parseLeadingInt32(text.substr(colon + 1));
  if (range.high < range.low) range.high = range.low;
  range.next = range.low;
  return range;
}

int32_t DataPortRange::after(int32_t tried) const {
  const int64_t candidate = int64_t{tried} + 1;
  if (candidate > high || candidate < low) return low;
  return static_cast<int32_t>(candidate);
}

std::optional<std::string> buildPortArgument(const std::string& address, int32_t port) {
  in_addr parsed{};
  if (port < 0 || port > 65535 || inet_pton(AF_INET, address.c_str(), &parsed) != 1)
    return std::nullopt;
  const uint32_t host = ntohl(parsed.s_addr);
  std::string argument;
  for (int shift = 24; shift >= 0; shift -= 8)
    argument += std::to_string((host >> shift) & 255) + ",";
  argument += std::to_string((port >> 8) & 255) + "," + std::to_string(port & 255);
  return argument;
}

} // namespace kivo::transfer
