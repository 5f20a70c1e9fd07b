// Fuzzes the 229 reply parser and the EPRT argument builder. A success must come from the
// first "(" of the text: three equal delimiters that are no digit (33 to 126), the port's
// digits, the delimiter again and ")"; the port is 1 to 65535 and reads back from those digits;
// text around that endpoint does not change the result; a failure writes nothing. An EPRT
// argument names the family the address text parses to and the port, between four "|".
#include "transfer/ExtendedDataPort.h"
#include "transport/SocketAddress.h"

#include <kivoftp/Status.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void checkReply(const std::string& text) {
  int32_t port = -7;
  const kivo::Status status = kivo::transfer::parseExtendedPassiveReply(text, &port);
  if (status != kivo::kOk) {
    if (port != -7) std::abort();
    return;
  }
  if (port < 1 || port > 65535) std::abort();
  const size_t open = text.find('(');
  if (open == std::string::npos || text.size() < open + 7) std::abort();
  const char d = text[open + 1];
  if (d < 33 || d > 126 || (d >= '0' && d <= '9') || text[open + 2] != d || text[open + 3] != d)
    std::abort();
  size_t end = open + 4;
  int64_t value = 0;
  while (end < text.size() && text[end] >= '0' && text[end] <= '9')
    value = value * 10 + (text[end++] - '0');
  if (end - (open + 4) > 5 || value != port) std::abort();
  if (end + 1 >= text.size() || text[end] != d || text[end + 1] != ')') std::abort();

  // The same endpoint elsewhere in a reply reads the same.
  const std::string endpoint = text.substr(open, end + 2 - open);
  int32_t moved = 0;
  if (kivo::transfer::parseExtendedPassiveReply(
          "229 Entering Extended Passive Mode " + endpoint + " (|||9|)", &moved) != kivo::kOk ||
      moved != port)
    std::abort();
}

void checkArgument(const std::string& address, int32_t port) {
  const std::optional<std::string> argument =
      kivo::transfer::buildExtendedPortArgument(address, port);
  const int family = kivo::transport::numericAddressFamily(address);
  const bool usable = family != AF_UNSPEC && port >= 1 && port <= 65535;
  if (argument.has_value() != usable) std::abort();
  if (!argument) return;
  const std::string& text = *argument;
  if (text.size() < 7 || text.front() != '|' || text.back() != '|' || text[2] != '|') std::abort();
  if (text[1] != '1' && text[1] != '2') std::abort();
  const size_t third = text.find('|', 3);
  if (third == std::string::npos || text.find('|', third + 1) != text.size() - 1) std::abort();
  const std::string host = text.substr(3, third - 3);
  if (host.find('%') != std::string::npos) std::abort();
  const int written = kivo::transport::numericAddressFamily(host);
  if (written != (text[1] == '1' ? AF_INET : AF_INET6)) std::abort();
  if (text.substr(third + 1, text.size() - third - 2) != std::to_string(port)) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  checkReply(text);
  if (size >= 2) {
    const int32_t port = static_cast<int32_t>(data[0]) * 256 + data[1];
    checkArgument(text.substr(2), port);
  }
  return 0;
}
