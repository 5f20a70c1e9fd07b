#include "multi/RetryRule.h"

#include <kivoftp/Constants.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>

namespace kivo::multi {
namespace {

constexpr int64_t kLongestWait = 60000;

// The reply code a failure's text begins with (0 when none).
int replyCode(std::string_view reason) {
  if (reason.size() < 3) return 0;
  int code = 0;
  for (size_t i = 0; i < 3; ++i) {
    if (reason[i] < '0' || reason[i] > '9') return 0;
    code = code * 10 + (reason[i] - '0');
  }
  return reason.size() == 3 || reason[3] == ' ' || reason[3] == '-' ? code : 0;
}

bool mentions(std::string_view text, std::string_view word) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower.find(word) != std::string::npos;
}

} // namespace

bool isTransient(Status status, std::string_view reason) {
  switch (errorCode(status)) {
  case mrProtocol: {
    // A transfer that ended short although the server said it was complete (its data
    // connection was cut) fails with the server's 2xx reply or the count that was short.
    if (reason.rfind("Download incomplete", 0) == 0) return true;
    const int code = replyCode(reason);
    return code == 421 || code == 425 || code == 426 || code == 450 || code == 451 ||
           (code >= 200 && code < 300);
  }
  case mrConnectionReset:
  case mrConnectionAborted:
  case mrNetworkReset:
  case mrNotConnected:
  case mrConnectionRefused:
  case mrTimeout:
  case mrNetworkDown:
  case mrNetworkUnreachable:
  case mrHostUnreachable:
  case mrTryAgain:
    return true;
  case mrNoSecurity:
    // A handshake cut short may pass; a certificate that was refused does not.
    return !mentions(reason, "certificate");
  default:
    return false;
  }
}

int32_t retryDelay(int32_t base, int32_t attempt, std::mt19937& random) {
  int64_t wait = std::max<int32_t>(base, 0);
  for (int32_t i = 1; i < attempt && wait < kLongestWait; ++i)
    wait *= 2;
  wait = std::min(wait, kLongestWait);
  std::uniform_real_distribution<double> factor(0.5, 1.5);
  return static_cast<int32_t>(static_cast<double>(wait) * factor(random));
}

} // namespace kivo::multi
