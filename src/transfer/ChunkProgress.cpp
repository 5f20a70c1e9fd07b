// Per-chunk progress values.
#include "transfer/ChunkProgress.h"

namespace kivo::transfer {

ChunkProgress chunkProgress(Count64 transferCount, Count64 transferSize, Count64 restartMarker) {
  ChunkProgress p;
  p.count = transferCount.low32();
  if (transferSize.value() == 0) {
    p.size = -1;
    p.countLow = transferCount.low31();
    p.countHigh = transferCount.high();
    p.sizeLow = -1;
    p.sizeHigh = 0;
    return p;
  }
  Count64 position = transferCount;
  position += restartMarker;
  p.size = transferSize.low32();
  p.countLow = position.low31();
  p.countHigh = position.high();
  p.sizeLow = transferSize.low31();
  p.sizeHigh = transferSize.high();
  return p;
}

} // namespace kivo::transfer
