// The replies a transfer check reads: MDTM's modification time (RFC 3659), HASH's digest (the
// HASH extension's draft: FEAT "HASH SHA-256*;SHA-1;MD5", reply "213 SHA-256 0-99 <hex> name")
// and XCRC's CRC-32 ("250 1A2B3C4D", some servers say 213). Each is read from the reply's last
// line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kivo::transfer {

/// Seconds since 1970 (UTC) of a 213 reply "YYYYMMDDHHMMSS[.fraction]"; the fraction is
/// dropped. Nothing for any other text or an impossible date.
std::optional<int64_t> modificationTime(std::string_view replyText);

/// The algorithm a check uses from the HASH feature's parameters: the one the server has
/// selected (the "*") when this side can compute it, else the strongest this side can compute
/// (SHA-512, SHA-256, SHA-1, MD5, CRC32 in that order). Nothing when none is offered.
struct HashChoice {
  std::string name;    ///< as the server writes it, for "OPTS HASH"
  std::string evpName; ///< OpenSSL's name ("" for CRC32)
  bool selected = false;
};
std::optional<HashChoice> chooseHash(std::string_view parameters);

/// The digest of a 213 reply to HASH: its algorithm and hex value (lower case).
struct ServerHash {
  std::string algorithm;
  std::string hex;
};
std::optional<ServerHash> parseHashReply(std::string_view replyText);

/// The CRC-32 of a reply to XCRC: the first word after the code, 1 to 8 hex digits.
std::optional<uint32_t> parseCrcReply(std::string_view replyText);

} // namespace kivo::transfer
