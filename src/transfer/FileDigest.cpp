#include "transfer/FileDigest.h"

#include "transfer/LocalFile.h"

#include <openssl/evp.h>

#include <array>
#include <memory>
#include <vector>

namespace kivo::transfer {
namespace {

constexpr size_t kBlock = 256 * 1024;

// Feeds every block of the file to consume; false when it cannot be opened or read.
template <typename Consume> bool eachBlock(const std::string& path, Consume consume) {
  LocalFile file = LocalFile::openForUpload(path, 0);
  if (!file.isOpen()) return false;
  std::vector<uint8_t> block(kBlock);
  int64_t got = 0;
  while ((got = file.read(block.data(), block.size())) > 0)
    if (!consume(block.data(), static_cast<size_t>(got))) return false;
  return got == 0;
}

const std::array<uint32_t, 256>& crcTable() {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k)
        c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  return table;
}

} // namespace

std::optional<std::string> fileDigest(const std::string& path, const char* evpName) {
  const EVP_MD* md = EVP_get_digestbyname(evpName);
  if (md == nullptr) return std::nullopt;
  const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                        EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), md, nullptr) != 1) return std::nullopt;
  const bool read = eachBlock(path, [&](const uint8_t* data, size_t size) {
    return EVP_DigestUpdate(context.get(), data, size) == 1;
  });
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!read || EVP_DigestFinal_ex(context.get(), digest, &length) != 1) return std::nullopt;
  static constexpr char hex[] = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    text.push_back(hex[digest[i] >> 4]);
    text.push_back(hex[digest[i] & 15]);
  }
  return text;
}

uint32_t crc32Update(uint32_t crc, const uint8_t* data, size_t size) {
  const std::array<uint32_t, 256>& table = crcTable();
  crc = ~crc;
  for (size_t i = 0; i < size; ++i)
    crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

std::optional<uint32_t> fileCrc32(const std::string& path) {
  uint32_t crc = 0;
  const bool read = eachBlock(path, [&](const uint8_t* data, size_t size) {
    crc = crc32Update(crc, data, size);
    return true;
  });
  if (!read) return std::nullopt;
  return crc;
}

} // namespace kivo::transfer
