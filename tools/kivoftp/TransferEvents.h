// Reading the transfer events of an Ftp object, and redrawing a progress bar from them.
#pragma once

#include <kivoftp/Constants.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace kivoftp {

/// How often a progress bar is redrawn at most.
inline constexpr auto kRedrawInterval = std::chrono::milliseconds(200);

/// The command codes of the verbs that move a file.
inline bool isTransferVerb(int32_t command) {
  return command == kivo::ftpRetrieve || command == kivo::ftpStore ||
         command == kivo::ftpStoreUnique || command == kivo::ftpAppend;
}

/// A 64-bit count from its two halves split at bit 31.
inline int64_t joinedCount(int32_t low, int32_t high) {
  return static_cast<int64_t>(high) * (int64_t{1} << 31) + low;
}

/// line padded with blanks over a longer line drawn before it; *width becomes line's width.
inline std::string coveringLine(std::string line, size_t* width) {
  const size_t drawn = line.size();
  if (drawn < *width) line.append(*width - drawn, ' ');
  *width = drawn;
  return line;
}

} // namespace kivoftp
