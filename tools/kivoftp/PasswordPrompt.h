// Asking the person at the terminal for a password without echoing it.
#pragma once

#include <optional>
#include <string>

namespace kivoftp {

/// Reads a password from /dev/tty with echo off; none when there is no terminal.
std::optional<std::string> promptPassword(const std::string& prompt);

} // namespace kivoftp
