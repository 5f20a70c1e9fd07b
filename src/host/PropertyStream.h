// PropertyStream: the 42-byte stream form of the seven persisted properties of an Ftp object,
// written and read as pure functions over their values.
#pragma once

#include <kivoftp/Status.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <iosfwd>

namespace kivo::host {

/// The persisted properties, in stream order (the object's accessors give and take them).
struct PersistedProperties {
  int32_t timeOut = 0;
  bool passive = false;
  bool allocate = false;
  int32_t fileStructure = 0;
  int32_t storeType = 0;
  int32_t transferMode = 0;
  int32_t type = 0;

  bool operator==(const PersistedProperties&) const = default;
};

inline constexpr size_t kPropertyStreamSize = 42;
inline constexpr uint32_t kPropertyStreamVersion = 0x00000A00;
/// Type codes in the stream: a 32-bit integer and a boolean (-1 true, 0 false).
inline constexpr uint16_t kTypeCodeInteger = 3;
inline constexpr uint16_t kTypeCodeBoolean = 11;
/// The platform's generic failure: the result of a refused load or a failed write.
inline constexpr Status kStreamFailure = 0x80004005u;

using PropertyBytes = std::array<uint8_t, kPropertyStreamSize>;

/// Why a stream was refused, in the order it is read: the version word, then each property's
/// type code and value.
enum class StreamFault {
  None,
  Short,         ///< the stream ends before the version word or a type code or value
  NewerVersion,  ///< the version word is greater than 0x00000A00
  WrongTypeCode, ///< a property's type code is not its own (3 or 11)
};

/// The stream form: the version word, then type code and value of each property, little-endian.
PropertyBytes encodeProperties(const PersistedProperties& properties);

/// Reads the stream form from the first bytes of data. The whole stream is checked before
/// anything is taken: on a fault *out is left as it was (no property half-loaded). A boolean
/// reads true for any value but 0; an older version word is accepted; bytes after the 42nd are
/// not read.
StreamFault decodeProperties(const uint8_t* data, size_t size, PersistedProperties* out);

/// Writes the stream form; kStreamFailure when the stream fails.
Status saveProperties(const PersistedProperties& properties, std::ostream& out);
/// Reads at most 42 bytes from in and decodes them as decodeProperties does.
StreamFault loadProperties(std::istream& in, PersistedProperties* out);

/// kOk for StreamFault::None, kStreamFailure otherwise.
Status streamStatus(StreamFault fault);

} // namespace kivo::host
