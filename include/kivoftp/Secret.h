// kivo::Secret: the bytes of a password or an account, held so that no copy is left behind in
// freed memory.
#pragma once

#include <kivoftp/Export.h>

#include <cstddef>
#include <string_view>

namespace kivo {

/// A password, an account or a command line that carries one. The bytes live in a heap buffer
/// of their own (never in a string's inline storage, which a move would copy and leave behind),
/// a move hands that buffer over, and every buffer a Secret held is wiped before it is freed:
/// when it grows, is replaced, cleared or destroyed.
class KIVO_API Secret {
public:
  Secret() = default;
  explicit Secret(std::string_view text) { assign(text); }
  ~Secret() { release(); }
  Secret(Secret&& other) noexcept;
  Secret& operator=(Secret&& other) noexcept;
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;

  /// A copy in a buffer of its own (copies are made on purpose only).
  Secret copy() const { return Secret(view()); }

  /// Replaces the bytes (the old ones are wiped first).
  void assign(std::string_view text);
  void append(std::string_view text);
  void append(const char* data, size_t size) { append(std::string_view(data, size)); }
  void push_back(char c) { append(std::string_view(&c, 1)); }
  /// Room for size bytes in all, so that appending up to there moves nothing.
  void reserve(size_t size);
  /// Wipes the bytes and empties the secret (the buffer is kept for reuse).
  void wipe();

  std::string_view view() const { return {bytes_, size_}; }
  const char* data() const { return bytes_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

private:
  /// Wipes and frees the buffer.
  void release();

  char* bytes_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

} // namespace kivo
