// SyncTimes: the modification times a sync compares and sets, in seconds since 1970 UTC.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kivo::multi {

/// "YYYY-MM-DD HH:MM:SS" (a machine listing's TimeStamp, UTC); -1 when it is not that.
int64_t parseListedTime(std::string_view text);
/// The time of an MDTM reply ("213 YYYYMMDDHHMMSS", a fraction of a second dropped); -1 when
/// the reply holds none.
int64_t parseModifiedReply(std::string_view reply);
/// The time as MFMT takes it: "YYYYMMDDHHMMSS" (UTC).
std::string commandTime(int64_t seconds);

} // namespace kivo::multi
