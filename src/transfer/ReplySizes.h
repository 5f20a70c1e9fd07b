// Transfer sizes announced in the replies to "SIZE" (213) and to the transfer verb (150).
#pragma once

#include <cstdint>
#include <string_view>

namespace kivo::transfer {

/// Leading blanks and a sign, then decimal digits up to the first non-digit (no digits
/// give 0). A value that is negative or does not fit in 63 bits is unknown: 0.
int64_t parseSize(std::string_view text);

/// The byte count of a 150/125 text: the number between the first "(" and the next space
/// after it; 0 (unknown) when either is missing.
int64_t sizeFromOpeningReply(std::string_view text);

/// The size of a 213 reply: the number after the reply code (line end ignored).
int64_t sizeFromSizeReply(std::string_view text);

} // namespace kivo::transfer
