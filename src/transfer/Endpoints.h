// Choosing the local endpoint of a transfer from the caller's Result or Data argument.
#pragma once

#include <kivoftp/Status.h>
#include <kivoftp/Stream.h>
#include <kivoftp/Variant.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kivo::transfer {

/// Where a download goes.
struct RetrieveTarget {
  enum class Kind {
    LocalFile, ///< the file at path
    Memory,    ///< the caller's string or byte array (or discarded for a by-reference null)
    Stream,    ///< the caller's Stream object
  };
  Kind kind = Kind::LocalFile;
  std::string path;
  std::shared_ptr<Stream> stream;
};

/// Number of bytes a value holds: the code-page form of a string, the bytes of an array,
/// followed through references; 0 for every other kind.
size_t dataLength(const Variant& value);

/// Applies the Result rules for a value that is neither missing nor a direct empty string:
/// byte arrays and by-reference empty strings and nulls receive the data in memory,
/// non-empty strings name a file, objects must be Streams. False for anything else.
bool chooseRetrieveTarget(const Variant& result, RetrieveTarget* out);

/// Where an upload comes from.
struct StoreSource {
  bool fromFile = false;
  std::string path;           ///< the file, when fromFile
  std::vector<uint8_t> bytes; ///< the object's own copy of in-memory data
  int64_t size = 0;           ///< file size or data length
};

/// Longest Data value that is first tried as a local file name.
inline constexpr size_t kFileNameProbeLimit = 256;

/// Applies the Data rules for a value that is not missing: up to 256 bytes are first tried
/// as a file name (up to the first zero byte); a file that exists but cannot be read fails
/// with mrFile; otherwise the value's bytes are the data.
Status chooseStoreSource(const Variant& data, StoreSource* out);

} // namespace kivo::transfer
