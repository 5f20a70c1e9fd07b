// Which failures a retry may cure (IsTransientFailure), and the waits before the retries.
#include "multi/RetryRule.h"

#include <kivoftp/Constants.h>
#include <kivoftp/Sync.h>

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace kivo::multi {
namespace {

struct FailureCase {
  int32_t code;
  const char* reason;
  bool transient;
};

const FailureCase kFailures[] = {
    // The server's replies that say "not now".
    {mrProtocol, "421 Too many connections", true},
    {mrProtocol, "425 Can't open data connection", true},
    {mrProtocol, "426 Connection closed; transfer aborted", true},
    {mrProtocol, "450 File busy", true},
    {mrProtocol, "451 Local error in processing", true},
    {mrProtocol, "451-Local error\r\n451 in processing", true},
    // A transfer the server called complete that ended short.
    {mrProtocol, "226 Transfer complete", true},
    {mrProtocol, "Download incomplete: 600 of 1000 bytes received", true},
    // The server's replies that say "never".
    {mrProtocol, "530 Not logged in", false},
    {mrProtocol, "550 No such file", false},
    {mrProtocol, "553 File name not allowed", false},
    {mrProtocol, "500 Unknown command", false},
    {mrProtocol, "501 Syntax error", false},
    {mrProtocol, "502 Not implemented", false},
    {mrProtocol, "504 Not implemented for that parameter", false},
    {mrProtocol, "552 Quota exceeded", false},
    {mrProtocol, "4210 not a reply", false},
    {mrProtocol, "", false},
    // The connection's failures.
    {mrConnectionReset, "The connection was reset", true},
    {mrConnectionAborted, "The connection was cut", true},
    {mrConnectionRefused, "Connection refused", true},
    {mrTimeout, "no answer in time", true},
    {mrNotConnected, "not connected", true},
    // TLS: a handshake cut short may pass, a refused certificate does not.
    {mrNoSecurity, "The TLS handshake failed: unexpected EOF", true},
    {mrNoSecurity, "The server's certificate was refused", false},
    {mrNoSecurity, "certificate verify failed", false},
    // Local and checked failures.
    {mrFile, "Cannot write f.bin: No space left on device", false},
    {mrAbort, "aborted", false},
    {mrRemoteChanged, "the remote file changed", false},
    {mrVerifyFailed, "sizes differ", false},
};

TEST(RetryRule, TellsTransientFromPermanentFailures) {
  for (const FailureCase& c : kFailures) {
    SCOPED_TRACE(std::to_string(c.code) + " " + c.reason);
    EXPECT_EQ(IsTransientFailure(makeError(c.code), c.reason), c.transient);
  }
}

TEST(RetryRule, WaitsDoubleWithinHalfEitherWayAndStopAtAMinute) {
  std::mt19937 random(18);
  for (int round = 0; round < 200; ++round) {
    EXPECT_GE(retryDelay(1000, 1, random), 500);
    EXPECT_LE(retryDelay(1000, 1, random), 1500);
    EXPECT_GE(retryDelay(1000, 3, random), 2000);
    EXPECT_LE(retryDelay(1000, 3, random), 6000);
    EXPECT_GE(retryDelay(1000, 40, random), 30000);
    EXPECT_LE(retryDelay(1000, 40, random), 90000);
    EXPECT_EQ(retryDelay(0, 5, random), 0);
  }
}

} // namespace
} // namespace kivo::multi
