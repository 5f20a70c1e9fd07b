// The text of kivoftp's progress bar: bytes moved, rate and time left.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kivoftp {

/// One moment of a transfer as the progress bar shows it.
struct ProgressSample {
  int64_t bytes = 0;            ///< position in the file (a restart offset included)
  std::optional<int64_t> total; ///< the file's size; none when the server did not say
  int64_t bytesAtStart = 0;     ///< position when the clock started
  double seconds = 0;           ///< time since the clock started
};

/// "1.5 KiB" style: bytes below 1024 as "N B", larger counts in KiB, MiB, GiB, TiB with one
/// decimal.
std::string formatByteCount(int64_t bytes);
/// "M:SS", or "H:MM:SS" from an hour on.
std::string formatDuration(int64_t seconds);
/// The bar's line: with a known size "bytes / total  percent  rate  ETA time"; without one
/// "bytes  rate". The rate (and so the ETA) is left out until time has passed.
std::string formatProgressLine(const ProgressSample& sample);

} // namespace kivoftp
