// The hash-login text: key derivation, the advancing mask and AES-256-ECB through OpenSSL's EVP.
#include "security/HashLogin.h"

#include "common/CodePage.h"

#include <kivoftp/Constants.h>

#include <openssl/crypto.h>

#include <algorithm>

#ifndef KIVO_DEFAULT_SECRET_KEY
#error "KIVO_DEFAULT_SECRET_KEY is set by the build (src/CMakeLists.txt)"
#endif

namespace kivo::security {
namespace {

constexpr size_t kKeyTextBytes = 64;
constexpr int kBlockBytes = 16;

/// Builds an ECB schedule for one direction; nullptr on failure.
EVP_CIPHER_CTX* newSchedule(const HashKey& key, int encrypt) {
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  if (context == nullptr) return nullptr;
  if (EVP_CipherInit_ex(context, EVP_aes_256_ecb(), nullptr, key.bytes.data(), nullptr, encrypt) !=
          1 ||
      EVP_CIPHER_CTX_set_padding(context, 0) != 1) {
    EVP_CIPHER_CTX_free(context);
    return nullptr;
  }
  return context;
}

/// The sixteen blocks of in, each passed through the schedule on its own; false on failure.
bool runBlocks(EVP_CIPHER_CTX* schedule, const MaskState& in, MaskState* out) {
  std::array<uint8_t, kMaskSize + kBlockBytes> buffer;
  int length = 0;
  const bool ran = schedule != nullptr &&
                   EVP_CipherUpdate(schedule, buffer.data(), &length, in.data(),
                                    static_cast<int>(in.size())) == 1 &&
                   length == static_cast<int>(kMaskSize);
  if (ran) std::copy_n(buffer.begin(), kMaskSize, out->begin());
  OPENSSL_cleanse(buffer.data(), buffer.size());
  return ran;
}

/// Two characters per byte c taken as a signed number: kTextBase + q and kTextBase + r with
/// q = c / 16 (toward zero) and r = c - 16 q, so 16 q + r gives the byte back.
void encodeText(const MaskState& cipher, Secret* text) {
  text->wipe();
  text->reserve(kHashTextSize);
  for (uint8_t byte : cipher) {
    const int c = static_cast<int8_t>(byte);
    const int q = c / 16;
    const int r = c - 16 * q;
    text->push_back(static_cast<char>(kTextBase + q));
    text->push_back(static_cast<char>(kTextBase + r));
  }
}

} // namespace

HashKey::~HashKey() {
  OPENSSL_cleanse(bytes.data(), bytes.size());
}

HashKey deriveHashKey(std::string_view text) {
  std::string bytes = toCodePage(text, kTextReplacement);
  if (bytes.size() > kKeyTextBytes) bytes.resize(kKeyTextBytes);
  HashKey key;
  size_t produced = 0;
  int64_t pending = 0;
  int bits = 0;
  const auto emit = [&] {
    while (bits >= 8 && produced < kHashKeySize) {
      key.bytes[produced++] = static_cast<uint8_t>((pending >> (bits - 8)) & 0xFF);
      bits -= 8;
      pending &= (int64_t{1} << bits) - 1;
    }
  };
  for (size_t i = 0; i < bytes.size() && produced < kHashKeySize; ++i) {
    const size_t symbol = kKeyAlphabet.find(bytes[i]);
    if (symbol != std::string_view::npos) {
      pending = (pending << 6) | static_cast<int64_t>(symbol);
      bits += 6;
    } else {
      pending = pending * 256 + static_cast<int8_t>(bytes[i]);
      bits += 8;
    }
    emit();
  }
  while (produced < kHashKeySize) {
    pending <<= 8;
    bits += 8;
    emit();
  }
  OPENSSL_cleanse(bytes.data(), bytes.size());
  OPENSSL_cleanse(&pending, sizeof pending);
  return key;
}

std::string_view defaultSecretKey() {
  return KIVO_DEFAULT_SECRET_KEY;
}

HashLogin::HashLogin() {
  setSecretKey(defaultSecretKey());
}

HashLogin::~HashLogin() {
  freeSchedules();
  OPENSSL_cleanse(mask_.data(), mask_.size());
}

void HashLogin::freeSchedules() {
  // EVP_CIPHER_CTX_free wipes the key schedule it held.
  EVP_CIPHER_CTX_free(encrypt_);
  EVP_CIPHER_CTX_free(decrypt_);
  encrypt_ = nullptr;
  decrypt_ = nullptr;
}

void HashLogin::setSecretKey(std::string_view text) {
  freeSchedules();
  key_ = deriveHashKey(text);
}

bool HashLogin::buildSchedules() {
  if (encrypt_ == nullptr) encrypt_ = newSchedule(key_, 1);
  if (decrypt_ == nullptr) decrypt_ = newSchedule(key_, 0);
  return encrypt_ != nullptr && decrypt_ != nullptr;
}

bool HashLogin::hashPassword(std::string_view password, int32_t authentication, Secret* out) {
  out->wipe();
  if ((authentication & atHashLogin) == 0) {
    out->assign(password);
    return true;
  }
  if (password.empty()) return true;
  MaskState block{};
  Secret bytes;
  appendToCodePage(password, kTextReplacement, bytes);
  std::copy_n(bytes.data(), std::min(bytes.size(), kMaskSize), block.begin());

  MaskState mask;
  MaskState cipher;
  bool hashed = false;
  if (buildSchedules() && runBlocks(decrypt_, mask_, &mask)) {
    for (size_t i = 0; i < kMaskSize; ++i)
      block[i] ^= mask[i];
    if (runBlocks(encrypt_, block, &cipher)) {
      mask_ = mask;
      encodeText(cipher, out);
      hashed = true;
    }
  }
  OPENSSL_cleanse(block.data(), block.size());
  OPENSSL_cleanse(mask.data(), mask.size());
  OPENSSL_cleanse(cipher.data(), cipher.size());
  return hashed;
}

} // namespace kivo::security
