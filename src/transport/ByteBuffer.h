// ByteBuffer: a byte vector whose resize leaves new bytes uninitialised, so that growing it to
// read into costs no zero-filling of memory the next read overwrites anyway.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace kivo::transport {

/// An allocator that default-initialises (leaves indeterminate) the elements resize() adds.
template <typename T> class UninitialisedAllocator : public std::allocator<T> {
public:
  using value_type = T;
  template <typename U> struct rebind { using other = UninitialisedAllocator<U>; };

  UninitialisedAllocator() = default;
  template <typename U> UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept {}

  /// Default construction: no value-initialisation.
  template <typename U> void construct(U* place) noexcept { ::new (static_cast<void*>(place)) U; }
  /// Any other construction as usual.
  template <typename U, typename... Args> void construct(U* place, Args&&... args) {
    ::new (static_cast<void*>(place)) U(std::forward<Args>(args)...);
  }
};

using ByteBuffer = std::vector<uint8_t, UninitialisedAllocator<uint8_t>>;

} // namespace kivo::transport
