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
  /// An empty secret.
  Secret() = default;
  /// A secret holding a copy of text (the caller wipes its own copy).
  explicit Secret(std::string_view text) { assign(text); }
  /// Wipes and frees the bytes.
  ~Secret() { release(); }
  /// Takes over other's buffer; other is left empty.
  Secret(Secret&& other) noexcept;
  /// Wipes this secret's bytes, then takes over other's buffer.
  Secret& operator=(Secret&& other) noexcept;
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;

  /// A copy in a buffer of its own (copies are made on purpose only).
  Secret copy() const { return Secret(view()); }

  /// Replaces the bytes (the old ones are wiped first).
  void assign(std::string_view text);
  /// Appends text; a buffer outgrown is wiped before it is freed.
  void append(std::string_view text);
  /// Appends size bytes from data.
  void append(const char* data, size_t size) { append(std::string_view(data, size)); }
  /// Appends one byte.
  void push_back(char c) { append(std::string_view(&c, 1)); }
  /// Room for size bytes in all, so that appending up to there moves nothing.
  void reserve(size_t size);
  /// Wipes the bytes and empties the secret (the buffer is kept for reuse).
  void wipe();

  /// The bytes (valid until the secret changes).
  std::string_view view() const { return {bytes_, size_}; }
  /// The first byte (null while nothing was ever held).
  const char* data() const { return bytes_; }
  /// The number of bytes.
  size_t size() const { return size_; }
  /// True when it holds no bytes.
  bool empty() const { return size_ == 0; }

private:
  /// Wipes and frees the buffer.
  void release();

  char* bytes_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

} // namespace kivo
