// HashLoginServer: the server side of the hash login, written from the protocol notes with EVP
// directly. It keeps its own mask, advances it as the client does at every hashed PASS, and
// undoes the text, the encryption and the mask to recover the password.
#pragma once

#include "security/HashLogin.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <string>
#include <string_view>

namespace kivo::test {

class HashLoginServer {
public:
  explicit HashLoginServer(std::string_view keyText) : key_(security::deriveHashKey(keyText)) {}

  /// A new key text for the following logins; the mask stays.
  void setKey(std::string_view keyText) { key_ = security::deriveHashKey(keyText); }

  /// The password behind one PASS argument (the next login's).
  std::string recover(const std::string& text) {
    EXPECT_EQ(text.size(), security::kHashTextSize);
    mask_ = decrypt(mask_);
    security::MaskState cipher{};
    for (size_t i = 0; i < security::kMaskSize && 2 * i + 1 < text.size(); ++i) {
      const int q = text[2 * i] - security::kTextBase;
      const int r = text[2 * i + 1] - security::kTextBase;
      cipher[i] = static_cast<uint8_t>(16 * q + r);
    }
    security::MaskState plain = decrypt(cipher);
    for (size_t i = 0; i < security::kMaskSize; ++i)
      plain[i] ^= mask_[i];
    std::string password(plain.begin(), plain.end());
    return password.substr(0, password.find_last_not_of('\0') + 1);
  }

private:
  security::MaskState decrypt(const security::MaskState& in) const {
    security::MaskState out{};
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    int length = 0;
    EXPECT_EQ(EVP_DecryptInit_ex(context, EVP_aes_256_ecb(), nullptr, key_.bytes.data(), nullptr),
              1);
    EVP_CIPHER_CTX_set_padding(context, 0);
    EXPECT_EQ(EVP_DecryptUpdate(context, out.data(), &length, in.data(), security::kMaskSize), 1);
    EXPECT_EQ(length, static_cast<int>(security::kMaskSize));
    EVP_CIPHER_CTX_free(context);
    return out;
  }

  security::HashKey key_;
  security::MaskState mask_ = security::kInitialMaskState;
};

} // namespace kivo::test
