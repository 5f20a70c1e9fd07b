#include "transfer/ReceiveScratch.h"

namespace kivo::transfer {

namespace {

struct ThreadBuffer {
  std::vector<uint8_t> bytes;
  bool inUse = false;
};

thread_local ThreadBuffer threadBuffer;

} // namespace

ReceiveScratch::ReceiveScratch(size_t size) {
  if (threadBuffer.inUse) {
    own_.resize(size);
    return;
  }
  threadBuffer.inUse = true;
  shared_ = true;
  if (threadBuffer.bytes.size() != size) threadBuffer.bytes.resize(size);
  buffer_ = &threadBuffer.bytes;
}

ReceiveScratch::~ReceiveScratch() {
  if (shared_) threadBuffer.inUse = false;
}

} // namespace kivo::transfer
