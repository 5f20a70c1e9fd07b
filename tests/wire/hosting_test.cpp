// The life of an Ftp object: the saved form of its seven persisted properties, loads that are
// refused, loaded values that act as puts do, and the release of an object whose transfer is
// still in flight.
#include "host/PropertyStream.h"
#include "support/ScriptedDataFixture.h"
#include "support/ZipTrees.h"
#include "transport/zip/ZipComponent.h"

#include <kivoftp/Diagnostics.h>
#include <kivoftp/EventLoop.h>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace kivo::test {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

constexpr Status kStreamFailure = 0x80004005u;

using Persisted = host::PersistedProperties;

/// The seven persisted properties as their gets read them.
Persisted persistedOf(const Ftp& ftp) {
  Persisted p;
  ftp.get_TimeOut(&p.timeOut);
  ftp.get_Passive(&p.passive);
  ftp.get_Allocate(&p.allocate);
  ftp.get_FileStructure(&p.fileStructure);
  ftp.get_StoreType(&p.storeType);
  ftp.get_TransferMode(&p.transferMode);
  ftp.get_Type(&p.type);
  return p;
}

const Persisted kNewObject = {30000, true, false, ftpFile, storeReplace, ftpStream, ftpAscii};

/// The stream form of a new object.
const Bytes kNewObjectBytes = {0x00, 0x0A, 0x00, 0x00,              // version 0x00000A00
                               0x03, 0x00, 0x30, 0x75, 0x00, 0x00,  // TimeOut 30000
                               0x0B, 0x00, 0xFF, 0xFF,              // Passive true
                               0x0B, 0x00, 0x00, 0x00,              // Allocate false
                               0x03, 0x00, 0x00, 0x00, 0x00, 0x00,  // FileStructure ftpFile
                               0x03, 0x00, 0x00, 0x00, 0x00, 0x00,  // StoreType storeReplace
                               0x03, 0x00, 0x00, 0x00, 0x00, 0x00,  // TransferMode ftpStream
                               0x03, 0x00, 0x00, 0x00, 0x00, 0x00}; // Type ftpAscii

/// A new object's stream with TimeOut 900.
Bytes withTimeOut900() {
  Bytes bytes = kNewObjectBytes;
  bytes[6] = 0x84;
  bytes[7] = 0x03;
  return bytes;
}

TEST(Persistence, ANewObjectSavesTheseFortyTwoBytesInBothForms) {
  Ftp ftp;
  Bytes buffer = {9, 9, 9};
  ASSERT_EQ(ftp.Save(&buffer), 0u);
  EXPECT_EQ(buffer, kNewObjectBytes);
  std::ostringstream out;
  ASSERT_EQ(ftp.Save(out), 0u);
  const std::string written = out.str();
  EXPECT_EQ(Bytes(written.begin(), written.end()), kNewObjectBytes);
  EXPECT_EQ(persistedOf(ftp), kNewObject);
}

TEST(Persistence, WhatOneObjectSavesAnotherLoadsThroughEitherForm) {
  Ftp source;
  source.put_TimeOut(-1);
  source.put_Passive(false);
  source.put_Allocate(true);
  source.put_FileStructure(ftpRecord);
  source.put_StoreType(storeAppend);
  source.put_TransferMode(ftpBlock);
  source.put_Type(ftpImage);
  const Persisted saved = persistedOf(source);
  std::stringstream stream;
  ASSERT_EQ(source.Save(stream), 0u);
  Bytes buffer;
  ASSERT_EQ(source.Save(&buffer), 0u);

  Ftp fromStream, fromBuffer;
  ASSERT_EQ(fromStream.Load(stream), 0u);
  ASSERT_EQ(fromBuffer.Load(buffer), 0u);
  EXPECT_EQ(persistedOf(fromStream), saved);
  EXPECT_EQ(persistedOf(fromBuffer), saved);
}

TEST(Persistence, AFailingStreamFailsTheSave) {
  Ftp ftp;
  std::ostringstream out;
  out.setstate(std::ios::badbit);
  EXPECT_EQ(ftp.Save(out), kStreamFailure);
}

struct RefusedStream {
  const char* label;
  Bytes bytes;
};

Bytes changed(size_t at, uint8_t value) {
  Bytes bytes = withTimeOut900();
  bytes[at] = value;
  return bytes;
}

Bytes firstBytes(size_t count) {
  const Bytes bytes = withTimeOut900();
  return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(count));
}

class RefusedLoads : public testing::TestWithParam<RefusedStream> {};

// Every stream here carries TimeOut 900 before its fault: a refused load leaves it at 30000.
TEST_P(RefusedLoads, FailWithTheGenericFailureAndChangeNothing) {
  Ftp fromBuffer, fromStream;
  EXPECT_EQ(fromBuffer.Load(GetParam().bytes), kStreamFailure);
  std::istringstream in(std::string(GetParam().bytes.begin(), GetParam().bytes.end()));
  EXPECT_EQ(fromStream.Load(in), kStreamFailure);
  EXPECT_EQ(persistedOf(fromBuffer), kNewObject);
  EXPECT_EQ(persistedOf(fromStream), kNewObject);
}

INSTANTIATE_TEST_SUITE_P(Streams, RefusedLoads,
                         testing::Values(RefusedStream{"newerVersion", changed(0, 0x01)},
                                         RefusedStream{"muchNewerVersion", changed(3, 0x01)},
                                         RefusedStream{"wrongTypeOfTimeOut", changed(4, 0x0B)},
                                         RefusedStream{"wrongTypeOfPassive", changed(10, 0x03)},
                                         RefusedStream{"wrongTypeOfType", changed(36, 0x02)},
                                         RefusedStream{"empty", {}},
                                         RefusedStream{"versionCut", firstBytes(3)},
                                         RefusedStream{"valueCut", firstBytes(8)},
                                         RefusedStream{"lastByteMissing", firstBytes(41)}),
                         [](const auto& info) { return std::string(info.param.label); });

// A loaded TimeOut is put like any other: the blocking wait gives up after 900 ms, says QUIT,
// and the server sees it well within its own 5 s.
TEST(Persistence, ALoadedTimeOutOf900EndsTheWaits) {
  ScriptedServer server;
  server.reply("220 ready").expect("USER u").reply("331 pw").expect("PASS p").reply("230 in");
  server.expect("NOOP").expect("QUIT");
  server.start();
  Ftp ftp;
  ASSERT_EQ(ftp.Load(withTimeOut900()), 0u);
  int32_t timeOut = 0;
  ftp.get_TimeOut(&timeOut);
  EXPECT_EQ(timeOut, 900);
  ASSERT_EQ(ftp.Login("127.0.0.1", "u", "p", "", server.port()), 0u);
  EXPECT_EQ(ftp.NoOperation(), makeError(mrTimeout));
  server.verify();
}

TEST(Persistence, ALoadedZipTypeMakesTheZipComponentAsThePutDoes) {
  std::vector<std::string> shown;
  transport::setZipComponentAvailable(false);
  setDiagnosticHandler([&](const std::string& caption, const std::string& text) {
    shown.push_back(caption + text);
  });
  Bytes bytes = kNewObjectBytes;
  bytes[38] = ftpZip;
  Ftp ftp;
  const Status loaded = ftp.Load(bytes);
  setDiagnosticHandler(nullptr);
  transport::setZipComponentAvailable(true);
  EXPECT_EQ(loaded, 0u);
  EXPECT_EQ(shown,
            (std::vector<std::string>{"Marlet Fatal ErrorKivoZip.dll not registered on System"}));
  int32_t type = -1;
  ftp.get_Type(&type);
  EXPECT_EQ(type, ftpZip);
}

TEST(Hosting, AboutReturnsZero) {
  Ftp ftp;
  EXPECT_EQ(ftp.About(), 0u);
}

/// True when a descriptor of this process is open on a path below directory.
bool holdsFileBelow(const std::string& directory) {
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const fs::path target = fs::read_symlink(entry.path(), error);
    if (!error && target.string().rfind(directory, 0) == 0) return true;
  }
  return false;
}

class Release : public TransferWire {
protected:
  /// A download of name whose bytes flow until the client goes, after which the control
  /// connection must close too.
  void scriptEndlessDownload(ScriptedData& data, const std::string& name,
                             const std::string& bytes) {
    server.expect("SIZE " + name).reply("213 " + std::to_string(bytes.size()));
    server.expect("PASV").reply(data.passiveReply()).expect("RETR " + name);
    server.step("accept", data.accept()).reply("150 go");
    server.step("send", data.sendUntilClosed(bytes)).step("gone", data.awaitClientClose());
    server.expectClose();
  }
  /// Starts the download event-driven and runs the loop until bytes have reached the disk;
  /// then lets go of the object.
  void releaseOnceBytesArrived(std::unique_ptr<Ftp> ftp, const std::string& name, Variant& target,
                               const std::string& watched) {
    ASSERT_EQ(ftp->Login("127.0.0.1", "u", "p", "", server.port()), 0u);
    ASSERT_EQ(ftp->put_TimeOut(0), 0u);
    ASSERT_EQ(ftp->Retrieve(name, &target), 0u);
    ASSERT_TRUE(runUntil([&] { return holdsFileBelow(watched); }));
    ftp.reset();
  }
};

// Released with its download in flight, the object closes the data connection, the control
// connection and the local file; nothing of it stays behind (AddressSanitizer sees no leak),
// neither a file under the download's name nor the one it was being written to beside it.
TEST_F(Release, AnObjectWithADownloadInFlightClosesEverything) {
  ScriptedData data;
  scriptLogin();
  scriptEndlessDownload(data, "big", patternBytes(64 * 1024 * 1024));
  server.start();
  Variant target(path("big"));
  releaseOnceBytesArrived(std::make_unique<Ftp>(), "big", target, dir_.path());
  server.verify();
  EXPECT_FALSE(holdsFileBelow(dir_.path()));
  EXPECT_TRUE(fs::is_empty(dir_.path()));
  EventLoop::current().runOnce(0);
}

// A zip download in flight: its temporary archive and private folder go with the object.
TEST_F(Release, AZipDownloadInFlightTakesItsTemporaryArchiveAlong) {
  ASSERT_TRUE(writeRawArchive(path("head.zip"), {{"a.txt", "a"}}));
  const std::string bytes = readFile("head.zip") + patternBytes(64 * 1024 * 1024);
  fs::create_directories(path("tmp"));
  std::optional<TmpdirScope> tmpdir(path("tmp"));
  ScriptedData data;
  scriptLogin().expect("TYPE I").reply("200 ok");
  scriptEndlessDownload(data, "big.zip", bytes);
  server.start();
  auto ftp = std::make_unique<Ftp>();
  ftp->put_Type(ftpZip);
  Variant target(path("out"));
  releaseOnceBytesArrived(std::move(ftp), "big.zip", target, path("tmp"));
  tmpdir.reset();
  server.verify();
  EXPECT_TRUE(fs::is_empty(path("tmp")));
  EXPECT_FALSE(fs::exists(path("out")));
}

} // namespace
} // namespace kivo::test
