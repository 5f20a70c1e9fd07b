// ReceiveScratch: the buffer a download receives one chunk into. A chunk is written out before
// the next receive, so one buffer per thread serves every transfer on the thread and stays in
// the cache (with a buffer per transfer, a hundred transfers at once spread their copies over
// tens of megabytes). A receive that starts while another chunk of the thread is still being
// handled (a handler that runs a nested wait) gets a buffer of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kivo::transfer {

class ReceiveScratch {
public:
  explicit ReceiveScratch(size_t size);
  ~ReceiveScratch();
  ReceiveScratch(const ReceiveScratch&) = delete;
  ReceiveScratch& operator=(const ReceiveScratch&) = delete;

  uint8_t* data() { return buffer_->data(); }
  size_t size() const { return buffer_->size(); }

private:
  std::vector<uint8_t> own_;
  std::vector<uint8_t>* buffer_ = &own_;
  bool shared_ = false;
};

} // namespace kivo::transfer
