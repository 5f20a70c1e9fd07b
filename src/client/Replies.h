// Reading the server's replies a Client passes on: the code and text of a reply, the number of
// a SIZE reply, the time of an MDTM reply, the directory of a PWD reply.
#pragma once

#include <kivoftp/Client.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kivo::client {

/// The code and text of a reply ("550 No such file\r\n"); nullopt when it starts with no
/// three-digit code. The text keeps every line, without the last line end.
std::optional<Reply> parseReply(std::string_view text);
/// The size a "213 N" reply gives.
std::optional<int64_t> sizeOfReply(const Reply& reply);
/// The time a "213 YYYYMMDDHHMMSS[.fff]" reply gives (UTC).
std::optional<std::chrono::sys_seconds> timeOfReply(const Reply& reply);
/// The directory a "257 "NAME" ..." reply names (doubled quotes read as one).
std::optional<std::string> directoryOfReply(const Reply& reply);

} // namespace kivo::client
