// Transfer endpoints on the wire: every kind of Result and Data, the store verbs, the send
// chunks, the 64-bit progress values and the listings.
#include "support/BothEngines.h"
#include "support/FakeChannel.h"
#include "support/ScriptedDataFixture.h"

#include <kivoftp/Stream.h>

#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace kivo::test {
namespace {

using Lines = std::vector<std::string>;

class Endpoints : public TransferWire {
protected:
  // The server side of a passive upload with verb; the received bytes land in data.
  void scriptUpload(ScriptedData& data, const std::string& line) {
    server.expect("PASV").reply(data.passiveReply()).expect(line);
    server.step("accept", data.accept()).reply("150 go").step("receive", data.receiveAll());
    server.reply("226 stored");
  }
};

TEST_F(Endpoints, MissingResultWritesTheRemoteBaseNameHere) {
  ScriptedData first, second;
  scriptLogin();
  scriptPassiveDownload(first, "pub/docs/readme.txt", "one", "213 3");
  scriptPassiveDownload(second, "docs\\other.txt", "two", "213 3");
  startLoggedIn();
  InDirectory here(dir_.path());
  ASSERT_EQ(ftp.Retrieve("pub/docs/readme.txt"), 0u);
  Variant missing = Variant::missing();
  ASSERT_EQ(ftp.Retrieve("docs\\other.txt", &missing), 0u);
  server.verify();
  EXPECT_EQ(readFile("readme.txt"), "one");
  EXPECT_EQ(readFile("other.txt"), "two");
}

TEST_F(Endpoints, StringResultsNameFilesOrReceiveText) {
  ScriptedData first, second, third;
  scriptLogin();
  scriptPassiveDownload(first, "a", "to a file", "213 9");
  scriptPassiveDownload(second, "b", "through a variant", "213 17");
  scriptPassiveDownload(third, "c", "as text", "213 7");
  startLoggedIn();
  std::string target = path("a.out");
  Variant byRef = Variant::ref(target);
  ASSERT_EQ(ftp.Retrieve("a", &byRef), 0u);
  Variant holder(path("b.out"));
  Variant toHolder = Variant::ref(holder);
  ASSERT_EQ(ftp.Retrieve("b", &toHolder), 0u);
  std::string text;
  Variant intoText = Variant::ref(text);
  ASSERT_EQ(ftp.Retrieve("c", &intoText), 0u);
  server.verify();
  EXPECT_EQ(readFile("a.out"), "to a file");
  EXPECT_EQ(readFile("b.out"), "through a variant");
  EXPECT_EQ(text, "as text");
  EXPECT_EQ(target, path("a.out"));
}

TEST_F(Endpoints, ByteArrayResultsAreReplaced) {
  ScriptedData first, second;
  scriptLogin();
  scriptPassiveDownload(first, "a", "xyz", "213 3");
  scriptPassiveDownload(second, "b", "longer content", "213 14");
  startLoggedIn();
  Variant direct(ByteArray{9, 9, 9, 9, 9, 9, 9, 9});
  ASSERT_EQ(ftp.Retrieve("a", &direct), 0u);
  ASSERT_NE(direct.bytesTarget(), nullptr);
  EXPECT_EQ(*direct.bytesTarget(), (ByteArray{'x', 'y', 'z'}));
  ByteArray bytes{1};
  Variant byRef = Variant::ref(bytes);
  ASSERT_EQ(ftp.Retrieve("b", &byRef), 0u);
  server.verify();
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "longer content");
}

class RecordingStream : public Stream {
public:
  Status Write(const uint8_t* data, size_t size, size_t* written) override {
    bytes.append(reinterpret_cast<const char*>(data), size);
    ++writes;
    *written = size;
    return 0;
  }
  Status Read(uint8_t*, size_t, size_t* read) override {
    *read = 0;
    return 0;
  }
  std::string bytes;
  int writes = 0;
};

TEST_F(Endpoints, StreamAndDiscardTargets) {
  const std::string bytes = patternBytes(200000, 5);
  ScriptedData first, second;
  scriptLogin();
  scriptPassiveDownload(first, "s", bytes, "213 200000");
  scriptPassiveDownload(second, "d", bytes, "213 200000");
  startLoggedIn();
  auto stream = std::make_shared<RecordingStream>();
  Variant toStream{ObjectPtr(stream)};
  ASSERT_EQ(ftp.Retrieve("s", &toStream), 0u);
  Variant discard = Variant::refNull();
  ASSERT_EQ(ftp.Retrieve("d", &discard), 0u);
  server.verify();
  EXPECT_TRUE(sameBytes(stream->bytes, bytes));
  EXPECT_GE(stream->writes, 1);
  const Lines chunks = chunkEvents("Progress ", ftpRetrieve);
  ASSERT_FALSE(chunks.empty());
  EXPECT_EQ(chunks.back(), "200000 200000");
}

class ResumingRecorder : public ResumingStream {
public:
  Status Write(const uint8_t* data, size_t size, size_t* written) override {
    bytes.append(reinterpret_cast<const char*>(data), size);
    *written = size;
    return 0;
  }
  Status Read(uint8_t*, size_t, size_t* read) override {
    *read = 0;
    return 0;
  }
  std::string bytes;
};

using ResumingStreams = BothEngines;

// A stream that continues a partial copy restarts on the server ("REST", as a local file
// does) and gets the bytes from the offset; any other stream sends no REST with an offset.
TEST_P(ResumingStreams, RestartOnTheServerAndOthersDoNot) {
  const std::string whole = patternBytes(5000, 7);
  ScriptedData resumed, plain;
  scriptLogin()
      .expect("SIZE f")
      .reply("213 5000")
      .expect("PASV")
      .reply(resumed.passiveReply())
      .expect("REST 3000")
      .reply("350 Restarting at 3000")
      .expect("RETR f")
      .step("accept", resumed.accept())
      .reply("150 go")
      .step("send", resumed.send(whole.substr(3000)))
      .step("close", resumed.close())
      .reply("226 done");
  scriptPassiveDownload(plain, "g", whole, "213 5000");
  startInEngine();
  auto continuing = std::make_shared<ResumingRecorder>();
  Variant intoContinuing{ObjectPtr(continuing)};
  EXPECT_EQ(perform([&] { return ftp.Retrieve("f", &intoContinuing, 3000, 0); }), 0u);
  auto other = std::make_shared<RecordingStream>();
  Variant intoOther{ObjectPtr(other)};
  EXPECT_EQ(perform([&] { return ftp.Retrieve("g", &intoOther, 3000, 0); }), 0u);
  server.verify();
  EXPECT_TRUE(sameBytes(continuing->bytes, whole.substr(3000)));
  EXPECT_TRUE(sameBytes(other->bytes, whole));
  const Lines chunks = chunkEvents("Progress64 ", ftpRetrieve);
  EXPECT_NE(std::find(chunks.begin(), chunks.end(), "5000 0 5000 0"), chunks.end())
      << "the counts include the offset";
}

INSTANTIATE_TEST_SUITE_P(Engines, ResumingStreams,
                         testing::Values(Engine::Blocking, Engine::EventDriven), engineName);

// A stream whose first Write runs another object's blocking download on the same thread
// before it keeps the bytes it was handed: those bytes must still be the first download's, and
// the first download's later chunks, ready meanwhile, must wait for that Write.
class NestingStream : public RecordingStream {
public:
  explicit NestingStream(std::function<void()> nested) : nested_(std::move(nested)) {}
  Status Write(const uint8_t* data, size_t size, size_t* written) override {
    if (nested_) std::exchange(nested_, {})();
    return RecordingStream::Write(data, size, written);
  }

private:
  std::function<void()> nested_;
};

TEST_F(Endpoints, ADownloadRunInsideAnotherDownloadsWriteLeavesItsChunkAlone) {
  const std::string outer = patternBytes(100000, 3);
  const std::string inner = patternBytes(100000, 11);
  ScriptedData outerData, innerData;
  scriptLogin();
  scriptPassiveDownload(outerData, "outer", outer, "213 100000");
  ScriptedServer other;
  other.reply("220 ready").expect("USER u").reply("331 pw").expect("PASS p").reply("230 in");
  other.expect("SIZE inner").reply("213 100000").expect("PASV").reply(innerData.passiveReply());
  other.expect("RETR inner").step("accept", innerData.accept()).reply("150 go");
  other.step("send", innerData.send(inner)).step("close", innerData.close()).reply("226 done");
  other.start();
  startLoggedIn();
  Ftp second;
  ASSERT_EQ(second.Login("127.0.0.1", "u", "p", "", other.port()), 0u);
  ByteArray innerBytes;
  auto stream = std::make_shared<NestingStream>([&] {
    Variant intoBytes = Variant::ref(innerBytes);
    EXPECT_EQ(second.Retrieve("inner", &intoBytes), 0u);
  });
  Variant toStream{ObjectPtr(stream)};
  ChannelFaultScope smallReads([](int) {
    ChannelFaults faults;
    faults.maxReadBytes = 1000;
    return faults;
  });
  ASSERT_EQ(ftp.Retrieve("outer", &toStream), 0u);
  server.verify();
  other.verify();
  EXPECT_TRUE(sameBytes(std::string(innerBytes.begin(), innerBytes.end()), inner));
  EXPECT_TRUE(sameBytes(stream->bytes, outer));
}

class NotAStream : public Object {};

TEST_F(Endpoints, UnusableResultsFailBeforeAnythingIsSent) {
  scriptLogin().expect("NOOP").reply("200 ok");
  startLoggedIn();
  Variant emptyText("");
  EXPECT_EQ(ftp.Retrieve("f", &emptyText), makeError(mrInvalidParam2));
  Variant number(int32_t{5});
  EXPECT_EQ(ftp.Retrieve("f", &number), makeError(mrInvalidParam2));
  Variant empty;
  EXPECT_EQ(ftp.Retrieve("f", &empty), makeError(mrInvalidParam2));
  Variant object{ObjectPtr(std::make_shared<NotAStream>())};
  EXPECT_EQ(ftp.Retrieve("f", &object), makeError(mrInvalidParam2));
  Variant holdsNumber(int32_t{1});
  Variant toNumber = Variant::ref(holdsNumber);
  EXPECT_EQ(ftp.Retrieve("f", &toNumber), makeError(mrInvalidParam2));
  EXPECT_EQ(ftp.Retrieve("", nullptr), makeError(mrInvalidParam1));
  EXPECT_EQ(ftp.NoOperation(), 0u);
  server.verify();
  EXPECT_EQ(commandsAfterLogin(), (Lines{"NOOP"}));
}

TEST_F(Endpoints, ProgressSplitsA150SizeBeyond4GiB) {
  const int64_t size = 5000000123;
  const std::string bytes = patternBytes(70000, 6);
  ScriptedData data;
  scriptLogin()
      .expect("SIZE huge")
      .reply("550 SIZE not allowed")
      .expect("PASV")
      .reply(data.passiveReply())
      .expect("RETR huge")
      .step("accept", data.accept())
      .reply("150 Opening BINARY mode data connection for huge (" + std::to_string(size) +
             " bytes).")
      .step("send", data.send(bytes))
      .step("close", data.close())
      .reply("226 done");
  startLoggedIn();
  Variant discard = Variant::refNull();
  ASSERT_EQ(ftp.Retrieve("huge", &discard), 0u);
  server.verify();
  const Lines progress = chunkEvents("Progress ", ftpRetrieve);
  const Lines progress64 = chunkEvents("Progress64 ", ftpRetrieve);
  ASSERT_FALSE(progress.empty());
  ASSERT_EQ(progress.size(), progress64.size());
  const std::string sizeLow32 = std::to_string(static_cast<int32_t>(static_cast<uint32_t>(size)));
  const std::string size64 = std::to_string(size & 0x7FFFFFFF) + " " + std::to_string(size >> 31);
  for (size_t i = 0; i < progress.size(); ++i) {
    const std::string count = progress[i].substr(0, progress[i].find(' '));
    EXPECT_EQ(progress[i], count + " " + sizeLow32);
    EXPECT_EQ(progress64[i], count + " 0 " + size64);
  }
  EXPECT_EQ(progress.back(), "70000 " + sizeLow32);
}

TEST_F(Endpoints, UnknownSizeReportsMinusOne) {
  ScriptedData data;
  scriptLogin();
  scriptPassiveDownload(data, "u", "12345", "550 no size");
  startLoggedIn();
  Variant discard = Variant::refNull();
  ASSERT_EQ(ftp.Retrieve("u", &discard), 0u);
  server.verify();
  EXPECT_EQ(chunkEvents("Progress ", ftpRetrieve), (Lines{"5 -1"}));
  EXPECT_EQ(chunkEvents("Progress64 ", ftpRetrieve), (Lines{"5 0 -1 0"}));
}

TEST_F(Endpoints, StoreDataNamesAFileOrIsTheData) {
  writeFile("local.txt", "file content");
  ScriptedData first, second, third;
  scriptLogin();
  scriptUpload(first, "STOR r1");
  scriptUpload(second, "STOR r2");
  scriptUpload(third, "STOR r3");
  startLoggedIn();
  ASSERT_EQ(ftp.Store("r1", Variant(path("local.txt"))), 0u);
  const std::string notAFile = path("missing.txt");
  ASSERT_EQ(ftp.Store("r2", Variant(notAFile)), 0u);
  const std::string longText(300, 'L');
  ASSERT_EQ(ftp.Store("r3", Variant(ByteArray(longText.begin(), longText.end()))), 0u);
  server.verify();
  EXPECT_EQ(first.received(), "file content");
  EXPECT_EQ(second.received(), notAFile);
  EXPECT_EQ(third.received(), longText);
}

TEST_F(Endpoints, StoreWithoutDataSendsTheLocalBaseName) {
  ScriptedData data;
  scriptLogin().expect("NOOP").reply("200 ok");
  scriptUpload(data, "STOR dir/up.txt");
  startLoggedIn();
  InDirectory here(dir_.path());
  EXPECT_EQ(ftp.Store("dir/up.txt"), makeError(mrFile)) << "no local up.txt yet";
  EXPECT_EQ(ftp.NoOperation(), 0u);
  writeFile("up.txt", "uploaded");
  ASSERT_EQ(ftp.Store("dir/up.txt"), 0u);
  server.verify();
  EXPECT_EQ(data.received(), "uploaded");
}

TEST_F(Endpoints, UnreadableStoreFileFails) {
  scriptLogin().expect("NOOP").reply("200 ok");
  startLoggedIn();
  EXPECT_EQ(ftp.Store("r", Variant(dir_.path())), makeError(mrFile));
  EXPECT_EQ(ftp.NoOperation(), 0u);
  server.verify();
}

TEST_F(Endpoints, StoreVerbsAllocateAndRestart) {
  writeFile("src.bin", patternBytes(1234, 7));
  ScriptedData unique, append, restarted;
  scriptLogin();
  scriptUpload(unique, "STOU u.bin");
  scriptUpload(append, "APPE a.bin");
  server.expect("ALLO 1234").reply("202 not needed").expect("TYPE I").reply("200 ok");
  scriptUpload(restarted, "APPE r.bin");
  startLoggedIn();
  ASSERT_EQ(ftp.put_StoreType(storeUnique), 0u);
  ASSERT_EQ(ftp.Store("u.bin", Variant(path("src.bin"))), 0u);
  ASSERT_EQ(ftp.put_StoreType(storeAppend), 0u);
  ASSERT_EQ(ftp.Store("a.bin", Variant(path("src.bin"))), 0u);
  ASSERT_EQ(ftp.put_StoreType(storeReplace), 0u);
  ASSERT_EQ(ftp.put_Allocate(true), 0u);
  ASSERT_EQ(ftp.put_Type(ftpImage), 0u);
  ASSERT_EQ(ftp.Store("r.bin", Variant(path("src.bin")), 1000), 0u);
  server.verify();
  EXPECT_TRUE(sameBytes(unique.received(), patternBytes(1234, 7)));
  EXPECT_TRUE(sameBytes(append.received(), patternBytes(1234, 7)));
  EXPECT_TRUE(sameBytes(restarted.received(), patternBytes(1234, 7).substr(1000)));
}

struct ChunkCase {
  const char* name;
  size_t size;
  size_t progressEvents;
};

class MemoryStoreChunks : public Endpoints, public testing::WithParamInterface<ChunkCase> {};

TEST_P(MemoryStoreChunks, FirstStepSendsUpToTwoChunks) {
  const std::string bytes = patternBytes(GetParam().size, 8);
  ScriptedData data;
  scriptLogin();
  scriptUpload(data, "STOR m");
  startLoggedIn();
  ASSERT_EQ(ftp.Store("m", Variant(ByteArray(bytes.begin(), bytes.end()))), 0u);
  server.verify();
  EXPECT_TRUE(sameBytes(data.received(), bytes));
  EXPECT_EQ(chunkEvents("Progress ", ftpStore).size(), GetParam().progressEvents);
}

INSTANTIATE_TEST_SUITE_P(Sizes, MemoryStoreChunks,
                         testing::Values(ChunkCase{"empty", 0, 0}, ChunkCase{"oneChunk", 16354, 0},
                                         ChunkCase{"oneChunkAndAByte", 16355, 1},
                                         ChunkCase{"twoChunks", 32708, 1},
                                         ChunkCase{"threeChunks", 32709, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Endpoints, EventDrivenUploadsOfFileAndMemory) {
  const std::string fileBytes = patternBytes(500000, 9);
  const std::string memoryBytes = patternBytes(100000, 10);
  writeFile("big.bin", fileBytes);
  ScriptedData first, second;
  scriptLogin();
  scriptUpload(first, "STOR f");
  scriptUpload(second, "STOR m");
  startLoggedIn();
  goEventDriven();
  auto completed = [&](size_t n) {
    return runUntil([&] {
      return static_cast<size_t>(
                 std::count_if(log.events.begin(), log.events.end(), [](const std::string& e) {
                   return e.rfind("Progress 15 0 226", 0) == 0;
                 })) == n;
    });
  };
  ASSERT_EQ(ftp.Store("f", Variant(path("big.bin"))), 0u);
  ASSERT_TRUE(completed(1));
  ASSERT_EQ(ftp.Store("m", Variant(ByteArray(memoryBytes.begin(), memoryBytes.end()))), 0u);
  ASSERT_TRUE(completed(2));
  server.verify();
  EXPECT_TRUE(sameBytes(first.received(), fileBytes));
  EXPECT_TRUE(sameBytes(second.received(), memoryBytes));
}

TEST_F(Endpoints, ListingsFillTheCollectionAndAnAbortedOneKeepsIt) {
  const std::string listing = "-rw-r--r-- 1 u g 5 Jan 1 2024 a.txt\r\n"
                              "-rw-r--r-- 1 u g 7 Jan 1 2024 b.txt\r\n";
  ScriptedData first, second, third;
  scriptLogin();
  server.expect("PASV").reply(first.passiveReply()).expect("LIST");
  server.step("accept", first.accept()).reply("150 list").step("send", first.send(listing));
  server.step("close", first.close()).reply("226 done");
  server.expect("PASV").reply(second.passiveReply()).expect("NLST /pub");
  server.step("accept", second.accept()).reply("150 list").step("send", second.send("x\r\n"));
  server.step("close", second.close()).reply("226 done");
  server.expect("PASV").reply(third.passiveReply()).expect("LIST /other");
  server.step("accept", third.accept()).reply("150 list");
  server.step("send", third.sendUntilClosed(std::string(3000000, 'z'))).expect("ABOR");
  server.step("close", third.close()).reply("426 aborted").reply("226 abort done");
  startLoggedIn();
  std::shared_ptr<ListEntries> entries;
  ASSERT_EQ(ftp.get_Listing(&entries), 0u);
  ASSERT_EQ(ftp.List(), 0u);
  int32_t count = 0;
  ASSERT_EQ(entries->get_Count(&count), 0u);
  EXPECT_EQ(count, 2);
  std::string text;
  ASSERT_EQ(entries->get_Text(&text), 0u);
  EXPECT_EQ(text, listing);
  ASSERT_EQ(ftp.NameList("/pub"), 0u);
  ASSERT_EQ(entries->get_Text(&text), 0u);
  EXPECT_EQ(text, "x\r\n");

  // The data of a listing produces no progress events, so the abort comes from a timer.
  const uint32_t timer = EventLoop::current().startTimer(50, [&](uint32_t id) {
    EventLoop::current().killTimer(id);
    ftp.AbortCommand();
  });
  EXPECT_EQ(ftp.List("/other"), makeError(mrAbort));
  EventLoop::current().killTimer(timer);
  ASSERT_EQ(entries->get_Text(&text), 0u);
  EXPECT_EQ(text, "x\r\n");
  server.verify();
}

} // namespace
} // namespace kivo::test
