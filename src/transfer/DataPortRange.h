// Active-mode listener ports: the LocalDataPort range and the PORT argument.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kivo::transfer {

/// The port range of the LocalDataPort property and the port the listener tries next.
struct DataPortRange {
  int32_t low = 0;
  int32_t high = 0;
  int32_t next = 0;

  /// Parses "LOW" or "LOW:HIGH" (each read like atoi; a HIGH below LOW becomes LOW) and
  /// restarts the stepping at LOW. "" and "0" mean any free port.
  static DataPortRange parse(std::string_view text);

  /// The port after tried, wrapping to low when it leaves the range.
  int32_t after(int32_t tried) const;
};

/// atoi-like: leading blanks and a sign, digits up to the first non-digit, 0 without
/// digits; values beyond 32 bits saturate.
int32_t parseLeadingInt32(std::string_view text);

/// The PORT argument "h1,h2,h3,h4,p1,p2" for a dotted IPv4 address and a port; nothing when
/// the address is not a dotted IPv4 address or the port is out of range.
std::optional<std::string> buildPortArgument(const std::string& address, int32_t port);

} // namespace kivo::transfer
