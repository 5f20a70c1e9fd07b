// Zero-copy transfers on the wire, in both engines: downloads spliced into the local file and
// uploads sent from it carry the same bytes and progress as the copy path, restarts included;
// a data channel that fails every read or write after the first shows which path moved the
// bytes (only the copy path meets the faults), and memory targets always copy.
#include "support/BothEngines.h"
#include "support/FakeChannel.h"

#include <kivoftp/Stream.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace kivo::test {
namespace {

using Lines = std::vector<std::string>;

constexpr size_t kFileSize = 1024 * 1024 + 4321;

class ZeroCopyWire : public BothEngines {
protected:
  // The server side of a passive upload; the received bytes land in data.
  void scriptUpload(ScriptedData& data, const std::string& line) {
    server.expect("PASV").reply(data.passiveReply()).expect(line);
    server.step("accept", data.accept()).reply("150 go").step("receive", data.receiveAll());
    server.reply("226 stored");
  }

  // No per-chunk Progress count falls, Progress64 says the same, and the last is the total
  // (an upload reports its last count again when it finds the file's end).
  void expectRunningCounts(int32_t cmd, size_t total) {
    const Lines progress = chunkEvents("Progress ", cmd);
    const Lines progress64 = chunkEvents("Progress64 ", cmd);
    ASSERT_FALSE(progress.empty());
    ASSERT_EQ(progress.size(), progress64.size());
    int64_t previous = 0;
    for (size_t i = 0; i < progress.size(); ++i) {
      const int64_t count = std::stoll(progress[i]);
      EXPECT_GE(count, previous) << progress[i];
      EXPECT_GT(count, 0);
      EXPECT_EQ(progress64[i].substr(0, progress64[i].find(' ')), std::to_string(count));
      previous = count;
    }
    EXPECT_EQ(previous, static_cast<int64_t>(total));
  }
};

TEST_P(ZeroCopyWire, DownloadsAndUploadsCarryTheSameBytesEitherWay) {
  const std::string bytes = patternBytes(kFileSize, 3);
  writeFile("up.bin", bytes);
  const std::string sizeReply = "213 " + std::to_string(kFileSize);
  ScriptedData down1, down2, up1, up2;
  scriptLogin();
  scriptPassiveDownload(down1, "f", bytes, sizeReply);
  scriptUpload(up1, "STOR u1");
  scriptPassiveDownload(down2, "f", bytes, sizeReply);
  scriptUpload(up2, "STOR u2");
  startInEngine();
  for (const bool zeroCopy : {true, false}) {
    SCOPED_TRACE(zeroCopy ? "zero-copy" : "copy");
    ASSERT_EQ(ftp.put_ZeroCopy(zeroCopy), 0u);
    log.events.clear();
    const std::string target = path(zeroCopy ? "a.bin" : "b.bin");
    Variant toFile(target);
    ASSERT_EQ(perform([&] { return ftp.Retrieve("f", &toFile); }), 0u);
    expectRunningCounts(ftpRetrieve, kFileSize);
    log.events.clear();
    ASSERT_EQ(perform([&] { return ftp.Store(zeroCopy ? "u1" : "u2", Variant(path("up.bin"))); }),
              0u);
    expectRunningCounts(ftpStore, kFileSize);
  }
  server.verify();
  EXPECT_TRUE(sameBytes(readFile("a.bin"), bytes));
  EXPECT_TRUE(sameBytes(readFile("b.bin"), bytes));
  EXPECT_TRUE(sameBytes(up1.received(), bytes));
  EXPECT_TRUE(sameBytes(up2.received(), bytes));
}

TEST_P(ZeroCopyWire, RestartsWriteAndSendFromTheMarker) {
  const std::string bytes = patternBytes(kFileSize, 9);
  writeFile("part.bin", bytes.substr(0, 1000) + "stale tail that REST overwrites");
  writeFile("up.bin", bytes);
  ScriptedData down, up;
  scriptLogin()
      .expect("SIZE f")
      .reply("213 " + std::to_string(kFileSize))
      .expect("PASV")
      .reply(down.passiveReply())
      .expect("REST 1000")
      .reply("350 restarting")
      .expect("RETR f")
      .step("accept", down.accept())
      .reply("150 go")
      .step("send", down.send(bytes.substr(1000)))
      .step("close", down.close())
      .reply("226 done");
  scriptUpload(up, "APPE u");
  startInEngine();
  ASSERT_EQ(ftp.put_ZeroCopy(true), 0u);
  Variant toFile(path("part.bin"));
  ASSERT_EQ(perform([&] { return ftp.Retrieve("f", &toFile, 1000); }), 0u);
  ASSERT_EQ(perform([&] { return ftp.Store("u", Variant(path("up.bin")), 1000); }), 0u);
  server.verify();
  const std::string local = readFile("part.bin");
  EXPECT_TRUE(sameBytes(local.substr(0, kFileSize), bytes));
  EXPECT_TRUE(sameBytes(up.received(), bytes.substr(1000)));
}

// The data channel fails its second read that finds bytes (or its first write); zero-copy
// moves bypass it, the copy path meets the fault.
struct PathCase {
  const char* name;
  bool zeroCopy;
  bool toMemory;
  bool moved; ///< the transfer succeeds (the bytes went around the faulty channel)
};

using ZeroCopyPath = EnginesAnd<PathCase>;

TEST_P(ZeroCopyPath, OnlyFileTransfersInTheClearBypassTheChannel) {
  const PathCase& c = caseUnderTest();
  ChannelFaultScope faults([](int connection) {
    ChannelFaults f;
    if (connection >= 1) {
      f.failReadAt = 1;
      f.failWriteAt = 0;
      f.passZeroCopy = true;
    }
    return f;
  });
  const std::string bytes = patternBytes(kFileSize, 5);
  writeFile("up.bin", bytes);
  ScriptedData down, up;
  scriptLogin()
      .expect("SIZE f")
      .reply("213 " + std::to_string(kFileSize))
      .expect("PASV")
      .reply(down.passiveReply())
      .expect("RETR f")
      .step("accept", down.accept())
      .reply("150 go")
      .step("send", down.sendUntilClosed(bytes))
      .step("close", down.close())
      .reply("226 done");
  if (!c.toMemory) {
    server.expect("PASV").reply(up.passiveReply()).expect("STOR u");
    server.step("accept", up.accept()).reply("150 go").step("receive", up.receiveAll());
    server.reply("226 stored");
  }
  startInEngine();
  ASSERT_EQ(ftp.put_ZeroCopy(c.zeroCopy), 0u);
  ByteArray memory;
  Variant target = c.toMemory ? Variant::ref(memory) : Variant(path("down.bin"));
  const Status downloaded = perform([&] { return ftp.Retrieve("f", &target); });
  log.events.clear();
  const Status uploaded =
      c.toMemory ? Status{0} : perform([&] { return ftp.Store("u", Variant(path("up.bin"))); });
  server.verify();
  EXPECT_EQ(!failed(downloaded), c.moved);
  if (c.toMemory) return;
  EXPECT_EQ(!failed(uploaded), c.moved);
  if (!c.moved) return;
  EXPECT_TRUE(sameBytes(readFile("down.bin"), bytes));
  EXPECT_TRUE(sameBytes(up.received(), bytes));
}

const PathCase kPathCases[] = {
    {"ZeroCopyFile", true, false, true},
    {"CopyFile", false, false, false},
    {"ZeroCopyMemory", true, true, false},
};

// A download target over a file the application opened: it takes the first chunk through
// Write (and would see bytes it must compare there), then names its descriptor and the rest is
// spliced into it.
class SinkOverFile : public Stream, public FileSink {
public:
  explicit SinkOverFile(int fd) : fd_(fd) {}
  Status Write(const uint8_t* data, size_t size, size_t* written) override {
    *written = 0;
    while (*written < size) {
      const ssize_t n = ::write(fd_, data + *written, size - *written);
      if (n <= 0) return makeError(mrFile);
      *written += static_cast<size_t>(n);
    }
    written_ += size;
    return 0;
  }
  Status Read(uint8_t*, size_t, size_t* read) override {
    *read = 0;
    return makeError(mrFile);
  }
  int Descriptor() override { return written_ > 0 ? fd_ : -1; }
  void Spliced(size_t bytes) override { spliced_ += bytes; }

  size_t written_ = 0;
  size_t spliced_ = 0;

private:
  int fd_;
};

TEST_P(ZeroCopyWire, AStreamOverAnOpenFileIsSplicedIntoOnceItNamesItsDescriptor) {
  const std::string bytes = patternBytes(kFileSize, 5);
  const std::string sizeReply = "213 " + std::to_string(kFileSize);
  ScriptedData spliced, copied;
  scriptLogin();
  scriptPassiveDownload(spliced, "f", bytes, sizeReply);
  scriptPassiveDownload(copied, "f", bytes, sizeReply);
  startInEngine();
  for (const bool zeroCopy : {true, false}) {
    SCOPED_TRACE(zeroCopy ? "zero-copy" : "copy");
    ASSERT_EQ(ftp.put_ZeroCopy(zeroCopy), 0u);
    const std::string name = zeroCopy ? "spliced.bin" : "copied.bin";
    const int fd = ::open(path(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    auto sink = std::make_shared<SinkOverFile>(fd);
    Variant result{ObjectPtr(sink)};
    EXPECT_EQ(perform([&] { return ftp.Retrieve("f", &result); }), 0u);
    ::close(fd);
    EXPECT_TRUE(sameBytes(readFile(name), bytes));
    EXPECT_EQ(sink->written_ + sink->spliced_, kFileSize);
    EXPECT_GT(sink->written_, 0u) << "the first chunk comes through Write";
    if (zeroCopy)
      EXPECT_GT(sink->spliced_, 0u);
    else
      EXPECT_EQ(sink->spliced_, 0u) << "without ZeroCopy every byte is written";
  }
  server.verify();
}

INSTANTIATE_TEST_SUITE_P(Paths, ZeroCopyPath,
                         testing::Combine(testing::Values(Engine::Blocking, Engine::EventDriven),
                                          testing::ValuesIn(kPathCases)),
                         engineAndCaseName<PathCase>);

INSTANTIATE_TEST_SUITE_P(Engines, ZeroCopyWire,
                         testing::Values(Engine::Blocking, Engine::EventDriven), engineName);

} // namespace
} // namespace kivo::test
