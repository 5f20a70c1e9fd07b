// The temporary archive of a zip transfer, and the signature check of a downloaded archive.
#pragma once

#include "transport/zip/StreamObject.h"
#include "transport/zip/ZipArchive.h"
#include "transport/zip/ZipResult.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace kivo::transport {

/// Name of the temporary archive inside its private folder.
inline constexpr const char* kTempArchiveName = "temp.zip";

/// The temporary directory, ending in "/": $TMPDIR when set and not empty, else "/tmp/".
std::string temporaryDirectory();

/// Prepares the temporary archive of one zip transfer: a stream object in Mode 2 named
/// temporaryDirectory() + "temp.zip" (so the file lies in a private folder made for it),
/// deleted with its folder when the object is released (Option true); then empties archive.
/// On success *tempArchive holds the object and *localFileName the file's path; on failure
/// (no archive object, or the folder cannot be made) both are left as they were.
ZipResult prepareTempArchive(ZipArchive* archive, std::shared_ptr<StreamObject>* tempArchive,
                             std::string* localFileName);

/// What the first bytes of a download say about it being a zip archive.
enum class ZipSignature {
  Valid,      ///< it starts with the local file header signature 50 4B 03 04 ("PK" 3 4)
  Invalid,    ///< it does not
  Incomplete, ///< fewer than four bytes, all matching so far: more are needed to tell
};

/// The signature check of the first chunk of a zip download; never reads past size.
ZipSignature looksLikeZip(const uint8_t* data, size_t size);

} // namespace kivo::transport
