// Count64: a signed 64-bit byte count that crosses the interface split at bit 31.
#pragma once

#include <cstdint>

namespace kivo {

class Count64 {
public:
  /// A count of 0.
  constexpr Count64() = default;
  /// A count of the full 64-bit value.
  constexpr explicit Count64(int64_t value) : value_(value) {}
  /// value = high * 2^31 + low; a negative part counts as 0.
  static constexpr Count64 fromParts(int32_t low, int32_t high) {
    return Count64((high > 0 ? int64_t{high} << 31 : 0) + (low > 0 ? low : 0));
  }

  /// The full value.
  constexpr int64_t value() const { return value_; }
  /// Sets the full value.
  constexpr void set(int64_t value) { value_ = value; }
  /// low 31 bits (value & 0x7FFFFFFF)
  constexpr int32_t low31() const { return static_cast<int32_t>(value_ & 0x7FFFFFFF); }
  /// value >> 31
  constexpr int32_t high() const { return static_cast<int32_t>(value_ >> 31); }
  /// low 32 bits, as Progress carries them
  constexpr int32_t low32() const { return static_cast<int32_t>(static_cast<uint32_t>(value_)); }

  /// Adds a signed 32-bit amount.
  constexpr Count64& operator+=(int32_t amount) {
    value_ += amount;
    return *this;
  }
  /// Adds another count.
  constexpr Count64& operator+=(Count64 other) {
    value_ += other.value_;
    return *this;
  }
  /// Subtracts another count.
  constexpr Count64& operator-=(Count64 other) {
    value_ -= other.value_;
    return *this;
  }
  /// Comparisons with another count and with a signed 32-bit value.
  friend constexpr bool operator==(Count64 a, Count64 b) { return a.value_ == b.value_; }
  friend constexpr bool operator>(Count64 a, int32_t b) { return a.value_ > b; }
  friend constexpr bool operator<=(Count64 a, int32_t b) { return a.value_ <= b; }

private:
  int64_t value_ = 0;
};

} // namespace kivo
