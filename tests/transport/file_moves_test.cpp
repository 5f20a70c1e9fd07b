// Zero-copy moves of SecureTcp over real loopback sockets: received bytes spliced into a file,
// a file sent with sendfile from an offset, bytes buffered by a line read going first, a file
// that refuses the bytes, and the cases that must use the copy path (a trace).
#include "transport/ConnectionProbe.h"
#include "transport/LoopbackPeer.h"

#include "transport/SecureTcp.h"

#include <kivoftp/Constants.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

namespace kivo::transport {
namespace {

using kivo::testing::ConnectionProbe;
using kivo::testing::LoopbackPeer;

std::string pattern(size_t size) {
  std::string data(size, '\0');
  for (size_t i = 0; i < size; ++i)
    data[i] = static_cast<char>((i * 131 + i / 7919) & 0xFF);
  return data;
}

// A scratch file, removed at the end.
class ScratchFile {
public:
  ScratchFile() {
    char name[] = "/tmp/kivo-file-moves-XXXXXX";
    fd_ = ::mkstemp(name);
    path_ = name;
  }
  ~ScratchFile() {
    if (fd_ >= 0) ::close(fd_);
    std::remove(path_.c_str());
  }
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;

  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  void write(const std::string& content) const {
    std::ofstream(path_, std::ios::binary) << content;
  }
  std::string read() const {
    std::ifstream in(path_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

private:
  int fd_ = -1;
  std::string path_;
};

class FileMoves : public ::testing::Test {
protected:
  FileMoves() { connection.setTimeout(0); }

  bool connectTo(const LoopbackPeer& peer) {
    return connection.Connect("127.0.0.1", peer.port(), "", 0) == kOk &&
           ConnectionProbe::runUntil([&] { return connection.State() == tcpConnected; });
  }

  SecureTcp connection;
  ConnectionProbe probe{connection};
};

TEST_F(FileMoves, ReceivedBytesAreSplicedIntoTheFileUntilThePeerCloses) {
  const std::string data = pattern(3 * 1024 * 1024 + 17);
  LoopbackPeer peer([&](int client) { kivo::testing::sendAll(client, data); });
  ScratchFile file;
  size_t total = 0;
  int32_t largest = 0;
  std::optional<bool> movesFiles; // as the first bytes arrive
  // Set before connecting: the peer sends at once, and its first Receive event may come in
  // the turn that completes the connect (and the whole file before that loop sees it).
  probe.whenReceive = [&] {
    if (!movesFiles) movesFiles = connection.MovesFiles();
    int32_t count = 0;
    do {
      ASSERT_EQ(connection.ReceiveToFile(file.fd(), 256 * 1024, &count), kOk);
      total += static_cast<size_t>(count);
      largest = std::max(largest, count);
    } while (count > 0);
  };
  ASSERT_EQ(connection.Connect("127.0.0.1", peer.port(), "", 0), kOk);
  ASSERT_TRUE(ConnectionProbe::runUntil([&] { return connection.State() == tcpClosed; }))
      << total << " bytes moved";
  EXPECT_EQ(movesFiles, std::optional<bool>(true));
  EXPECT_EQ(total, data.size());
  EXPECT_LE(largest, 256 * 1024);
  EXPECT_TRUE(probe.errors.empty());
  EXPECT_EQ(file.read(), data);
}

TEST_F(FileMoves, BytesBufferedByALineReadReachTheFileFirst) {
  const std::string tail = pattern(100000);
  LoopbackPeer peer([&](int client) {
    kivo::testing::sendAll(client, "header\n" + tail);
    kivo::testing::receiveUntilClose(client);
  });
  ScratchFile file;
  ASSERT_TRUE(connectTo(peer));
  std::vector<uint8_t> line;
  int32_t count = 0;
  ASSERT_TRUE(ConnectionProbe::runUntil([&] {
    connection.ReceiveLine(&line, "\n", &count);
    return count > 0;
  }));
  ASSERT_EQ(std::string(line.begin(), line.end()), "header\n");
  size_t total = 0;
  ASSERT_TRUE(ConnectionProbe::runUntil([&] {
    int32_t moved = 0;
    EXPECT_EQ(connection.ReceiveToFile(file.fd(), 256 * 1024, &moved), kOk);
    total += static_cast<size_t>(moved);
    return total >= tail.size();
  }));
  EXPECT_EQ(file.read(), tail);
  connection.Abort();
}

TEST_F(FileMoves, AFileThatTakesNothingFailsWithFileErrorAndKeepsTheConnection) {
  LoopbackPeer peer([](int client) {
    kivo::testing::sendAll(client, pattern(5000));
    kivo::testing::receiveUntilClose(client);
  });
  ScratchFile file;
  const int readOnly = ::open(file.path().c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(readOnly, 0);
  ASSERT_TRUE(connectTo(peer));
  Status status = kOk;
  ASSERT_TRUE(ConnectionProbe::runUntil([&] {
    int32_t count = 0;
    status = connection.ReceiveToFile(readOnly, 256 * 1024, &count);
    return status != kOk || count > 0;
  }));
  ::close(readOnly);
  EXPECT_EQ(status, makeError(mrFile));
  EXPECT_TRUE(probe.errors.empty());
  EXPECT_EQ(connection.State(), tcpConnected);
  connection.Abort();
}

TEST_F(FileMoves, AFileIsSentFromItsOffsetToItsEnd) {
  const std::string content = pattern(2 * 1024 * 1024 + 333);
  std::string received;
  LoopbackPeer peer([&](int client) { received = kivo::testing::receiveUntilClose(client); });
  ScratchFile file;
  file.write(content);
  ASSERT_TRUE(connectTo(peer));
  int64_t offset = 1000;
  bool ended = false;
  auto sendSome = [&] {
    for (int32_t count = 1; count > 0 && !ended;) {
      ASSERT_EQ(connection.SendFromFile(file.fd(), &offset, 16354, &count), kOk);
      if (count == 0 && offset == static_cast<int64_t>(content.size())) ended = true;
    }
  };
  probe.whenSend = sendSome;
  sendSome();
  ASSERT_TRUE(ConnectionProbe::runUntil([&] { return ended; }));
  connection.Close();
  peer.join();
  EXPECT_EQ(received.size(), content.size() - 1000);
  EXPECT_TRUE(received == content.substr(1000));
  EXPECT_TRUE(probe.errors.empty());
}

TEST_F(FileMoves, BytesQueuedBySendGoOutBeforeTheFile) {
  std::string received;
  LoopbackPeer peer([&](int client) { received = kivo::testing::receiveUntilClose(client); });
  ScratchFile file;
  file.write("file bytes");
  ASSERT_TRUE(connectTo(peer));
  const std::string head = "head:";
  int32_t count = 0;
  ASSERT_EQ(
      connection.Send(reinterpret_cast<const uint8_t*>(head.data()), head.size(), false, &count),
      kOk);
  int64_t offset = 0;
  ASSERT_TRUE(ConnectionProbe::runUntil([&] {
    int32_t moved = 0;
    EXPECT_EQ(connection.SendFromFile(file.fd(), &offset, 100, &moved), kOk);
    return offset == 10;
  }));
  connection.Close();
  peer.join();
  EXPECT_EQ(received, "head:file bytes");
}

TEST_F(FileMoves, ATracedOrClosedConnectionLeavesTheBytesToTheCopyPath) {
  LoopbackPeer peer([](int client) { kivo::testing::receiveUntilClose(client); });
  ScratchFile file;
  EXPECT_FALSE(connection.MovesFiles());
  ASSERT_TRUE(connectTo(peer));
  EXPECT_TRUE(connection.MovesFiles());
  connection.setTraceCallback([](const std::string&) {});
  EXPECT_FALSE(connection.MovesFiles());
  int32_t count = 0;
  int64_t offset = 0;
  EXPECT_EQ(connection.ReceiveToFile(file.fd(), 100, &count), makeError(mrOptionNotSupported));
  EXPECT_EQ(connection.SendFromFile(file.fd(), &offset, 100, &count),
            makeError(mrOptionNotSupported));
  connection.setTraceCallback(nullptr);
  EXPECT_TRUE(connection.MovesFiles());
  connection.Abort();
  EXPECT_FALSE(connection.MovesFiles());
  EXPECT_EQ(connection.SendFromFile(file.fd(), &offset, 100, &count), makeError(mrNotConnected));
}

} // namespace
} // namespace kivo::transport
