// HashLogin: the "PASS" argument of the hash-login mode. The password is masked with a state
// that advances at every hashed login, encrypted with AES-256-ECB under a key derived from the
// secret key text, and written as 512 characters. A server holding the same key text and the
// same starting mask recovers the password.
#pragma once

#include "common/Secret.h"

#include <openssl/evp.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kivo::security {

/// The 64 symbols of a key text, each worth 6 bits: its position here.
inline constexpr std::string_view kKeyAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789 .";
/// The output characters are counted from this code: each lies in 'A' (kTextBase - 15) to '_'
/// (kTextBase + 15), all printable, none a space.
inline constexpr char kTextBase = 'P';
inline constexpr size_t kHashKeySize = 32;
inline constexpr size_t kMaskSize = 256;
inline constexpr size_t kHashTextSize = 2 * kMaskSize;

using MaskState = std::array<uint8_t, kMaskSize>;
/// The mask every object starts from (the server starts from it too): 256 zero bytes.
inline constexpr MaskState kInitialMaskState{};

/// An AES-256 key, wiped when it goes.
struct HashKey {
  std::array<uint8_t, kHashKeySize> bytes{};

  HashKey() = default;
  ~HashKey();
  HashKey(const HashKey& other) = default;
  HashKey& operator=(const HashKey& other) = default;
};

/// The key of a key text: its code-page bytes (at most 64; "?" for characters without a
/// mapping) read as a bit stream, a symbol of kKeyAlphabet giving 6 bits and any other byte 8
/// (taken as a signed number added to the pending bits, so a byte of 128 or more borrows one from
/// them); the first 256 bits, completed with zero bits.
HashKey deriveHashKey(std::string_view text);

/// The built-in default secret key (a setting of the build: KIVO_DEFAULT_SECRET_KEY).
std::string_view defaultSecretKey();

class HashLogin {
public:
  /// Keyed with defaultSecretKey(); the mask at kInitialMaskState.
  HashLogin();
  /// Frees the key schedules (OpenSSL wipes them) and wipes the mask.
  ~HashLogin();
  HashLogin(const HashLogin&) = delete;
  HashLogin& operator=(const HashLogin&) = delete;

  /// Derives the key from text; the key schedules are built from it at the next hashed login
  /// (so OpenSSL starts only when a hash login needs it). The mask is not touched.
  void setSecretKey(std::string_view text);

  /// The "PASS" argument into *out: the password unchanged when authentication lacks the bit
  /// atHashLogin; "" for an empty password (nothing is computed, the mask stays); otherwise the
  /// mask is replaced by its own decryption and *out is the 512-character text of the
  /// encrypted, masked password (cut to 256 code-page bytes). False when the cipher failed: the
  /// password must then not be sent.
  bool hashPassword(std::string_view password, int32_t authentication, Secret* out);

  /// The current mask.
  const MaskState& maskState() const { return mask_; }

private:
  void freeSchedules();
  /// Builds both key schedules from key_ unless they are built; false on failure.
  bool buildSchedules();

  HashKey key_;
  EVP_CIPHER_CTX* encrypt_ = nullptr;
  EVP_CIPHER_CTX* decrypt_ = nullptr;
  MaskState mask_ = kInitialMaskState;
};

} // namespace kivo::security
