// Client's listing entries from the parsed lines of a listing.
#pragma once

#include <kivoftp/Client.h>
#include <kivoftp/ListEntries.h>

#include <chrono>
#include <optional>
#include <string_view>
#include <vector>

namespace kivo::client {

/// The entries of a parsed listing; now places the times of Unix lines that give no year (the
/// latest such time not more than a day ahead of now).
std::vector<Entry> entriesOf(const ListEntries& listing, std::chrono::sys_seconds now);
/// The time of a listing's date and time columns: "YYYY-MM-DD HH:MM:SS" (machine listings),
/// "Mon DD HH:MM" or "Mon DD YYYY" (Unix), "MM-DD-YY HH:MMAM" (DOS); nullopt for others.
std::optional<std::chrono::sys_seconds> listedTime(std::string_view stamp,
                                                   std::chrono::sys_seconds now);
/// The mode bits of a decimal-coded permission (755 reads rwxr-xr-x).
std::filesystem::perms modeBits(int32_t decimalCoded);

} // namespace kivo::client
