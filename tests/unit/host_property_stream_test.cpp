// The 42-byte stream form of the persisted properties: the exact bytes, round trips, and the
// streams that are refused with nothing loaded.
#include "host/PropertyStream.h"

#include <kivoftp/Constants.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace kivo::host {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes bytesOf(const PersistedProperties& properties) {
  const PropertyBytes bytes = encodeProperties(properties);
  return Bytes(bytes.begin(), bytes.end());
}

/// The values of a new object (TimeOut 30000, Passive true, the rest 0 or false).
const PersistedProperties kNewObject = {30000,        true,      false,   ftpFile,
                                        storeReplace, ftpStream, ftpAscii};

/// A set of values unlike those, to see that a refused load changes nothing.
PersistedProperties unusual() {
  return {1234, false, true, ftpRecord, storeAppend, ftpBlock, ftpZip};
}

TEST(PropertyStream, ANewObjectSavesTheseFortyTwoBytes) {
  const Bytes expected = {0x00, 0x0A, 0x00, 0x00,              // version 0x00000A00
                          0x03, 0x00, 0x30, 0x75, 0x00, 0x00,  // TimeOut 30000
                          0x0B, 0x00, 0xFF, 0xFF,              // Passive true
                          0x0B, 0x00, 0x00, 0x00,              // Allocate false
                          0x03, 0x00, 0x00, 0x00, 0x00, 0x00,  // FileStructure ftpFile
                          0x03, 0x00, 0x00, 0x00, 0x00, 0x00,  // StoreType storeReplace
                          0x03, 0x00, 0x00, 0x00, 0x00, 0x00,  // TransferMode ftpStream
                          0x03, 0x00, 0x00, 0x00, 0x00, 0x00}; // Type ftpAscii
  EXPECT_EQ(bytesOf(kNewObject), expected);
  EXPECT_EQ(expected.size(), kPropertyStreamSize);
}

TEST(PropertyStream, ValuesAreLittleEndianAndSigned) {
  PersistedProperties properties = kNewObject;
  properties.timeOut = -1;
  properties.passive = false;
  properties.allocate = true;
  properties.type = 0x01020304;
  const Bytes bytes = bytesOf(properties);
  EXPECT_EQ(Bytes(bytes.begin() + 6, bytes.begin() + 10), (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(Bytes(bytes.begin() + 12, bytes.begin() + 14), (Bytes{0x00, 0x00}));
  EXPECT_EQ(Bytes(bytes.begin() + 16, bytes.begin() + 18), (Bytes{0xFF, 0xFF}));
  EXPECT_EQ(Bytes(bytes.begin() + 38, bytes.end()), (Bytes{0x04, 0x03, 0x02, 0x01}));
}

class PropertyStreamRoundTrip : public testing::TestWithParam<PersistedProperties> {};

TEST_P(PropertyStreamRoundTrip, LoadsWhatWasSaved) {
  const Bytes bytes = bytesOf(GetParam());
  PersistedProperties loaded = unusual();
  ASSERT_EQ(decodeProperties(bytes.data(), bytes.size(), &loaded), StreamFault::None);
  EXPECT_EQ(loaded, GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Values, PropertyStreamRoundTrip,
    testing::Values(kNewObject, PersistedProperties{900, true},
                    PersistedProperties{-1, false, true, 7, 2, 99, ftpZip},
                    PersistedProperties{0, true, true, -5, storeUnique, ftpCompressed, ftpImage},
                    PersistedProperties{INT32_MIN, false, false, INT32_MAX, 0, 0, 0}));

TEST(PropertyStream, TimeOut900IsLoaded) {
  PersistedProperties saved = kNewObject;
  saved.timeOut = 900;
  const Bytes bytes = bytesOf(saved);
  PersistedProperties loaded;
  ASSERT_EQ(decodeProperties(bytes.data(), bytes.size(), &loaded), StreamFault::None);
  EXPECT_EQ(loaded.timeOut, 900);
}

TEST(PropertyStream, ANewerVersionIsRefusedAndAnOlderOneRead) {
  Bytes bytes = bytesOf(PersistedProperties{900});
  PersistedProperties loaded = unusual();
  bytes[0] = 0x01;
  EXPECT_EQ(decodeProperties(bytes.data(), bytes.size(), &loaded), StreamFault::NewerVersion);
  bytes[0] = 0x00;
  bytes[3] = 0x01;
  EXPECT_EQ(decodeProperties(bytes.data(), bytes.size(), &loaded), StreamFault::NewerVersion);
  EXPECT_EQ(loaded, unusual());
  bytes[3] = 0x00;
  bytes[1] = 0x09;
  ASSERT_EQ(decodeProperties(bytes.data(), bytes.size(), &loaded), StreamFault::None);
  EXPECT_EQ(loaded.timeOut, 900);
}

TEST(PropertyStream, EveryShortStreamIsRefusedWithNothingLoaded) {
  const Bytes bytes = bytesOf(PersistedProperties{900, false, true, 1, 1, 1, 1});
  for (size_t size = 0; size < kPropertyStreamSize; ++size) {
    PersistedProperties loaded = unusual();
    EXPECT_EQ(decodeProperties(bytes.data(), size, &loaded), StreamFault::Short) << size;
    EXPECT_EQ(loaded, unusual()) << size;
  }
}

TEST(PropertyStream, AWrongTypeCodeAtAnyPropertyIsRefusedWithNothingLoaded) {
  const Bytes good = bytesOf(PersistedProperties{900});
  for (size_t offset : {4u, 10u, 14u, 18u, 24u, 30u, 36u}) {
    for (uint8_t code : {uint8_t{0}, uint8_t{2}, uint8_t{8}}) {
      Bytes bytes = good;
      bytes[offset] = code;
      PersistedProperties loaded = unusual();
      EXPECT_EQ(decodeProperties(bytes.data(), bytes.size(), &loaded), StreamFault::WrongTypeCode)
          << offset;
      EXPECT_EQ(loaded, unusual()) << offset;
    }
    Bytes swapped = good;
    swapped[offset] = swapped[offset] == kTypeCodeInteger ? kTypeCodeBoolean : kTypeCodeInteger;
    PersistedProperties loaded = unusual();
    EXPECT_EQ(decodeProperties(swapped.data(), swapped.size(), &loaded), StreamFault::WrongTypeCode)
        << offset;
  }
}

TEST(PropertyStream, TheFirstFaultInReadingOrderIsReported) {
  Bytes bytes = bytesOf(kNewObject);
  bytes[3] = 0x7F;
  bytes[10] = 0x00;
  PersistedProperties loaded;
  EXPECT_EQ(decodeProperties(bytes.data(), 20, &loaded), StreamFault::NewerVersion);
  bytes[3] = 0x00;
  EXPECT_EQ(decodeProperties(bytes.data(), 20, &loaded), StreamFault::WrongTypeCode);
  EXPECT_EQ(decodeProperties(bytes.data(), 9, &loaded), StreamFault::Short);
}

TEST(PropertyStream, AnyBooleanButZeroReadsTrue) {
  Bytes bytes = bytesOf(kNewObject);
  bytes[12] = 0x01;
  bytes[13] = 0x00;
  bytes[16] = 0x00;
  bytes[17] = 0x80;
  PersistedProperties loaded;
  loaded.passive = false;
  ASSERT_EQ(decodeProperties(bytes.data(), bytes.size(), &loaded), StreamFault::None);
  EXPECT_TRUE(loaded.passive);
  EXPECT_TRUE(loaded.allocate);
}

TEST(PropertyStream, StreamsCarryExactlyTheFortyTwoBytes) {
  std::stringstream stream;
  ASSERT_EQ(saveProperties(PersistedProperties{900, false}, stream), kOk);
  stream << "what the container stores next";
  EXPECT_EQ(stream.str().substr(0, kPropertyStreamSize),
            std::string(reinterpret_cast<const char*>(encodeProperties({900, false}).data()),
                        kPropertyStreamSize));
  PersistedProperties loaded;
  ASSERT_EQ(loadProperties(stream, &loaded), StreamFault::None);
  EXPECT_EQ(loaded, (PersistedProperties{900, false}));
  EXPECT_EQ(stream.tellg(), static_cast<std::streamoff>(kPropertyStreamSize));
}

TEST(PropertyStream, StreamFailuresAreTheGenericFailure) {
  std::stringstream broken;
  broken.setstate(std::ios::badbit);
  EXPECT_EQ(saveProperties(kNewObject, broken), kStreamFailure);
  std::istringstream truncated(std::string("\x00\x0A\x00\x00\x03", 5));
  PersistedProperties loaded = unusual();
  const StreamFault fault = loadProperties(truncated, &loaded);
  EXPECT_EQ(fault, StreamFault::Short);
  EXPECT_EQ(loaded, unusual());
  EXPECT_EQ(streamStatus(fault), kStreamFailure);
  EXPECT_TRUE(failed(streamStatus(StreamFault::WrongTypeCode)));
  EXPECT_EQ(streamStatus(StreamFault::None), kOk);
}

} // namespace
} // namespace kivo::host
