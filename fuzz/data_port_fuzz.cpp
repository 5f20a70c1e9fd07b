// Fuzzes the LocalDataPort text and the PORT argument. A parsed range has low <= high and
// starts at low; stepping never leaves the range; each bound is read as strtol reads it,
// clamped to 32 bits; a PORT argument is six numbers 0..255 that give back address and port.
#include "transfer/DataPortRange.h"

#include <arpa/inet.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

using kivo::transfer::DataPortRange;

int32_t expectedInt32(const std::string& text) {
  const long long value = std::strtoll(text.c_str(), nullptr, 10);
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

void checkRange(const std::string& text) {
  const DataPortRange range = DataPortRange::parse(text);
  if (range.low > range.high || range.next != range.low) std::abort();
  const size_t colon = text.find(':');
  if (range.low != expectedInt32(text.substr(0, colon))) std::abort();
  if (colon == std::string::npos && range.high != range.low) std::abort();
  if (colon != std::string::npos &&
      range.high != std::max(range.low, expectedInt32(text.substr(colon + 1))))
    std::abort();
  for (int32_t tried : {range.low, range.high, range.next, INT32_MIN, INT32_MAX, 0}) {
    const int32_t next = range.after(tried);
    if (next < range.low || next > range.high) std::abort();
  }
}

void checkPortArgument(const std::string& address, int32_t port) {
  const auto argument = kivo::transfer::buildPortArgument(address, port);
  in_addr parsed{};
  const bool valid =
      port >= 0 && port <= 65535 && inet_pton(AF_INET, address.c_str(), &parsed) == 1;
  if (argument.has_value() != valid) std::abort();
  if (!argument) return;
  std::vector<uint32_t> numbers;
  size_t start = 0;
  while (true) {
    const size_t comma = argument->find(',', start);
    const std::string part = argument->substr(start, comma - start);
    if (part.empty() || part.size() > 3 ||
        part.find_first_not_of("0123456789") != std::string::npos)
      std::abort();
    numbers.push_back(static_cast<uint32_t>(std::stoul(part)));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  if (numbers.size() != 6) std::abort();
  for (uint32_t number : numbers)
    if (number > 255) std::abort();
  const uint32_t host = (numbers[0] << 24) | (numbers[1] << 16) | (numbers[2] << 8) | numbers[3];
  if (host != ntohl(parsed.s_addr) || numbers[4] * 256 + numbers[5] != static_cast<uint32_t>(port))
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  checkRange(text);
  // The same text as "ADDRESS:PORT" for the PORT argument.
  const size_t colon = text.find(':');
  const std::string portText = colon == std::string::npos ? "" : text.substr(colon + 1);
  checkPortArgument(text.substr(0, colon), kivo::transfer::parseLeadingInt32(portText));
  return 0;
}
