// The text of kivoftp's progress bar: bytes moved, rate and time left.
#include "ProgressLine.h"

#include <array>
#include <cmath>
#include <cstdio>

namespace kivoftp {

std::string formatByteCount(int64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " B";
  static constexpr std::array<const char*, 4> kUnits = {"KiB", "MiB", "GiB", "TiB"};
  double value = static_cast<double>(bytes) / 1024;
  size_t unit = 0;
  while (value >= 1024 && unit + 1 < kUnits.size()) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
  return text;
}

std::string formatDuration(int64_t seconds) {
  char text[32];
  if (seconds >= 3600)
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                  static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
  else
    std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(seconds / 60),
                  static_cast<long long>(seconds % 60));
  return text;
}

std::string formatProgressLine(const ProgressSample& sample) {
  std::string line = formatByteCount(sample.bytes);
  if (sample.total) {
    line += " / " + formatByteCount(*sample.total);
    if (*sample.total > 0) line += "  " + std::to_string(sample.bytes * 100 / *sample.total) + "%";
  }
  if (sample.seconds <= 0) return line;
  double rate = static_cast<double>(sample.bytes - sample.bytesAtStart) / sample.seconds;
  line += "  " + formatByteCount(static_cast<int64_t>(rate)) + "/s";
  if (sample.total && rate > 0 && *sample.total >= sample.bytes)
    line += "  ETA " +
            formatDuration(static_cast<int64_t>(std::ceil((*sample.total - sample.bytes) / rate)));
  return line;
}

} // namespace kivoftp
