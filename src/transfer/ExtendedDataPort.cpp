#include "transfer/ExtendedDataPort.h"

#include "common/Decimal.h"

#include "transport/SocketAddress.h"

#include <kivoftp/Constants.h>

namespace kivo::transfer {
namespace {

constexpr size_t kLongestPort = 5;

} // namespace

Status parseExtendedPassiveReply(std::string_view text, int32_t* port) {
  const size_t open = text.find('(');
  if (open == std::string_view::npos) return makeError(mrProtocol);
  std::string_view rest = text.substr(open + 1);
  if (rest.size() < 6) return makeError(mrProtocol);
  const char delimiter = rest[0];
  if (delimiter < 33 || delimiter > 126 || isDigit(delimiter) || rest[1] != delimiter ||
      rest[2] != delimiter)
    return makeError(mrProtocol);
  rest.remove_prefix(3);
  size_t digits = 0;
  int32_t value = 0;
  while (digits < rest.size() && isDigit(rest[digits]) && digits < kLongestPort)
    value = value * 10 + (rest[digits++] - '0');
  if (digits == 0 || digits + 1 >= rest.size() || rest[digits] != delimiter ||
      rest[digits + 1] != ')')
    return makeError(mrProtocol);
  if (value < 1 || value > 65535) return makeError(mrProtocol);
  *port = value;
  return kOk;
}

std::optional<std::string> buildExtendedPortArgument(const std::string& address, int32_t port) {
  if (port < 1 || port > 65535) return std::nullopt;
  transport::SocketAddress parsed;
  if (!transport::parseNumericAddress(address, 0, &parsed)) return std::nullopt;
  std::string text = parsed.text();
  const size_t scope = text.find('%');
  if (scope != std::string::npos) text.resize(scope);
  const char* family = text.find(':') == std::string::npos ? "1" : "2";
  return "|" + std::string(family) + "|" + text + "|" + std::to_string(port) + "|";
}

} // namespace kivo::transfer
