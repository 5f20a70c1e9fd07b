// The internal helpers beside kivo::Secret: wiping memory, and a wiped std::string copy of a
// secret for an interface that takes one.
#pragma once

#include <kivoftp/Secret.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace kivo {

/// Overwrites memory in a way the compiler does not leave out (the stack copies of a secret).
void wipeMemory(void* data, size_t size);

/// A std::string copy of a secret for an interface that takes one (the public methods): wiped
/// when it goes, whether its bytes sit in the string's inline buffer or on the heap.
class SecretText {
public:
  explicit SecretText(std::string_view text) : text_(text) {}
  ~SecretText() { wipeMemory(text_.data(), text_.size()); }
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;
  const std::string& str() const { return text_; }

private:
  std::string text_;
};

} // namespace kivo
