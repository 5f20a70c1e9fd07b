// SecretString: a string for passwords that is wiped when replaced, cleared or destroyed.
#pragma once

#include <openssl/crypto.h>

#include <string>
#include <string_view>

namespace kivo::session {

class SecretString {
public:
  SecretString() = default;
  explicit SecretString(std::string_view text) : text_(text) {}
  ~SecretString() { wipe(); }
  SecretString(const SecretString&) = delete;
  SecretString& operator=(const SecretString&) = delete;

  SecretString& operator=(std::string_view text) {
    wipe();
    text_.assign(text);
    return *this;
  }
  /// Overwrites the text's memory, then empties it.
  void wipe() {
    if (!text_.empty()) OPENSSL_cleanse(text_.data(), text_.size());
    text_.clear();
  }
  const std::string& text() const { return text_; }
  bool empty() const { return text_.empty(); }

private:
  std::string text_;
};

} // namespace kivo::session
