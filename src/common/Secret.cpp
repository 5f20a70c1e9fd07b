#include "common/Secret.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace kivo {

void wipeMemory(void* data, size_t size) {
  if (data != nullptr && size > 0) ::explicit_bzero(data, size);
}

Secret::Secret(Secret&& other) noexcept
    : bytes_(std::exchange(other.bytes_, nullptr)), size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

Secret& Secret::operator=(Secret&& other) noexcept {
  if (this == &other) return *this;
  release();
  bytes_ = std::exchange(other.bytes_, nullptr);
  size_ = std::exchange(other.size_, 0);
  capacity_ = std::exchange(other.capacity_, 0);
  return *this;
}

void Secret::release() {
  wipeMemory(bytes_, capacity_);
  delete[] bytes_;
  bytes_ = nullptr;
  size_ = capacity_ = 0;
}

void Secret::reserve(size_t size) {
  if (size <= capacity_) return;
  char* larger = new char[size];
  if (size_ > 0) std::memcpy(larger, bytes_, size_);
  const size_t kept = size_;
  release();
  bytes_ = larger;
  size_ = kept;
  capacity_ = size;
}

void Secret::assign(std::string_view text) {
  wipe();
  append(text);
}

void Secret::append(std::string_view text) {
  if (text.empty()) return;
  if (size_ + text.size() > capacity_) reserve(std::max(size_ + text.size(), 2 * capacity_));
  std::memcpy(bytes_ + size_, text.data(), text.size());
  size_ += text.size();
}

void Secret::wipe() {
  wipeMemory(bytes_, capacity_);
  size_ = 0;
}

} // namespace kivo
