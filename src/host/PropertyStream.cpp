// The stream form of the persisted properties.
#include "host/PropertyStream.h"

#include <istream>
#include <ostream>

namespace kivo::host {
namespace {

/// Little-endian writes into the stream form.
class Writer {
public:
  explicit Writer(PropertyBytes* bytes) : bytes_(bytes) {}

  void word(uint32_t value, size_t size) {
    for (size_t i = 0; i < size; ++i)
      (*bytes_)[at_++] = static_cast<uint8_t>(value >> (8 * i));
  }
  void integer(int32_t value) {
    word(kTypeCodeInteger, 2);
    word(static_cast<uint32_t>(value), 4);
  }
  void boolean(bool value) {
    word(kTypeCodeBoolean, 2);
    word(value ? 0xFFFFu : 0u, 2);
  }

private:
  PropertyBytes* bytes_;
  size_t at_ = 0;
};

/// Little-endian reads that stop at the first fault.
class Reader {
public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  StreamFault fault() const { return fault_; }

  uint32_t word(size_t size) {
    if (fault_ != StreamFault::None) return 0;
    if (size_ - at_ < size) {
      fault_ = StreamFault::Short;
      return 0;
    }
    uint32_t value = 0;
    for (size_t i = 0; i < size; ++i)
      value |= static_cast<uint32_t>(data_[at_++]) << (8 * i);
    return value;
  }
  void version() {
    if (word(4) > kPropertyStreamVersion && fault_ == StreamFault::None)
      fault_ = StreamFault::NewerVersion;
  }
  void integer(int32_t* out) {
    if (typeCode(kTypeCodeInteger)) *out = static_cast<int32_t>(word(4));
  }
  void boolean(bool* out) {
    if (typeCode(kTypeCodeBoolean)) *out = word(2) != 0;
  }

private:
  bool typeCode(uint16_t expected) {
    const uint32_t code = word(2);
    if (fault_ == StreamFault::None && code != expected) fault_ = StreamFault::WrongTypeCode;
    return fault_ == StreamFault::None;
  }

  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
  StreamFault fault_ = StreamFault::None;
};

} // namespace

PropertyBytes encodeProperties(const PersistedProperties& properties) {
  PropertyBytes bytes{};
  Writer writer(&bytes);
  writer.word(kPropertyStreamVersion, 4);
  writer.integer(properties.timeOut);
  writer.boolean(properties.passive);
  writer.boolean(properties.allocate);
  writer.integer(properties.fileStructure);
  writer.integer(properties.storeType);
  writer.integer(properties.transferMode);
  writer.integer(properties.type);
  return bytes;
}

StreamFault decodeProperties(const uint8_t* data, size_t size, PersistedProperties* out) {
  Reader reader(data, size);
  PersistedProperties read;
  reader.version();
  reader.integer(&read.timeOut);
  reader.boolean(&read.passive);
  reader.boolean(&read.allocate);
  reader.integer(&read.fileStructure);
  reader.integer(&read.storeType);
  reader.integer(&read.transferMode);
  reader.integer(&read.type);
  if (reader.fault() == StreamFault::None) *out = read;
  return reader.fault();
}

Status saveProperties(const PersistedProperties& properties, std::ostream& out) {
  const PropertyBytes bytes = encodeProperties(properties);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return out ? kOk : kStreamFailure;
}

StreamFault loadProperties(std::istream& in, PersistedProperties* out) {
  PropertyBytes bytes{};
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return decodeProperties(bytes.data(), static_cast<size_t>(in.gcount()), out);
}

Status streamStatus(StreamFault fault) {
  return fault == StreamFault::None ? kOk : kStreamFailure;
}

} // namespace kivo::host
