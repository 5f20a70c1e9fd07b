// Secret: the bytes of a password, an account or a command line that carries one. They live in
// a heap buffer of their own (never in a string's inline storage, which a move would copy and
// leave behind), a move hands that buffer over, and every buffer a Secret held is wiped before
// it is freed: when it grows, is replaced, cleared or destroyed.
#pragma once

#include <kivoftp/Export.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace kivo {

/// A password or other secret in a wiped heap buffer of its own; move-only.
class KIVO_API Secret {
public:
  Secret() = default;
  /// A copy of text.
  explicit Secret(std::string_view text) { assign(text); }
  ~Secret() { release(); }
  /// Takes over other's buffer.
  Secret(Secret&& other) noexcept;
  /// Wipes its own bytes and takes over other's buffer.
  Secret& operator=(Secret&& other) noexcept;
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;

  /// A copy in a buffer of its own (copies are made on purpose only).
  Secret copy() const { return Secret(view()); }

  /// Replaces the bytes (the old ones are wiped first).
  void assign(std::string_view text);
  /// Adds text at the end (a buffer left behind is wiped).
  void append(std::string_view text);
  /// Adds size bytes at the end.
  void append(const char* data, size_t size) { append(std::string_view(data, size)); }
  /// Adds one byte at the end.
  void push_back(char c) { append(std::string_view(&c, 1)); }
  /// Room for size bytes in all, so that appending up to there moves nothing.
  void reserve(size_t size);
  /// Wipes the bytes and empties the secret (the buffer is kept for reuse).
  void wipe();

  /// The bytes.
  std::string_view view() const { return {bytes_, size_}; }
  /// The first byte.
  const char* data() const { return bytes_; }
  /// Number of bytes.
  size_t size() const { return size_; }
  /// True without bytes.
  bool empty() const { return size_ == 0; }

private:
  /// Wipes and frees the buffer.
  void release();

  char* bytes_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

/// Overwrites memory in a way the compiler does not leave out (the stack copies of a secret).
KIVO_API void wipeMemory(void* data, size_t size);

/// A std::string copy of a secret for an interface that takes one (the public methods): wiped
/// when it goes, whether its bytes sit in the string's inline buffer or on the heap.
class KIVO_API SecretText {
public:
  /// A copy of text.
  explicit SecretText(std::string_view text) : text_(text) {}
  ~SecretText() { wipeMemory(text_.data(), text_.size()); }
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;
  /// The copy.
  const std::string& str() const { return text_; }

private:
  std::string text_;
};

} // namespace kivo
