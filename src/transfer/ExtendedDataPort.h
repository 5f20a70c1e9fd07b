// The extended data-port commands of RFC 2428: the port of a 229 reply to EPSV, and the EPRT
// argument for a listener's address of either family.
#pragma once

#include <kivoftp/Status.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kivo::transfer {

/// Reads the port of a 229 reply: the first "(" of the text must open "(<d><d><d>port<d>)",
/// where d is one delimiter byte (33 to 126, not a digit) used all four times and port is 1
/// to 5 decimal digits naming 1 to 65535. Anything else (no parentheses, other or mixed
/// delimiters, an address between them, a sign, blanks, port 0 or above 65535) fails with
/// mrProtocol.
Status parseExtendedPassiveReply(std::string_view text, int32_t* port);

/// The EPRT argument "|1|a.b.c.d|port|" or "|2|ipv6|port|" for numeric address text (an
/// IPv6 scope is left out; an IPv4 address mapped into IPv6 goes as IPv4) and a port 1 to
/// 65535; nothing for any other address or port.
std::optional<std::string> buildExtendedPortArgument(const std::string& address, int32_t port);

} // namespace kivo::transfer
