// Digests of a whole local file, to compare with what a server says of its copy: the hashes
// OpenSSL's EVP offers and the CRC-32 of XCRC (IEEE 802.3, a small table).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace kivo::transfer {

/// The file's digest in lower-case hex; evpName is OpenSSL's name ("SHA256", "SHA1", "MD5").
/// Nothing when the file cannot be read or the algorithm is unknown.
std::optional<std::string> fileDigest(const std::string& path, const char* evpName);

/// CRC-32 as zlib, PKZIP and XCRC compute it (reflected polynomial 0xEDB88320), continued
/// from crc (0 to start).
uint32_t crc32Update(uint32_t crc, const uint8_t* data, size_t size);
/// The file's CRC-32; nothing when it cannot be read.
std::optional<uint32_t> fileCrc32(const std::string& path);

} // namespace kivo::transfer
