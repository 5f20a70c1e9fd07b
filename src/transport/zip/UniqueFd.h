// UniqueFd: an owned file descriptor, closed on destruction; and whole writes to one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

namespace kivo::transport {

class UniqueFd {
public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  /// Closes the descriptor; false when close reported an error (a write may have been lost).
  bool reset();

private:
  int fd_ = -1;
};

/// Writes every byte, resuming after interrupted and short writes; false with errno set on
/// failure.
bool writeAll(int fd, const uint8_t* data, size_t size);

} // namespace kivo::transport
