// Values of the per-chunk Progress and Progress64 events of a file transfer.
#pragma once

#include "common/Count64.h"

#include <cstdint>

namespace kivo::transfer {

/// Arguments of one Progress (count, size) and Progress64 (split at bit 31) event.
struct ChunkProgress {
  int32_t count = 0;
  int32_t size = 0;
  int32_t countLow = 0;
  int32_t countHigh = 0;
  int32_t sizeLow = 0;
  int32_t sizeHigh = 0;
};

/// Unknown size (0): Size = -1, SizeLow = -1, SizeHigh = 0 and the 64-bit count without the
/// restart offset. Known size: the 64-bit count includes the restart offset.
ChunkProgress chunkProgress(Count64 transferCount, Count64 transferSize, Count64 restartMarker);

} // namespace kivo::transfer
