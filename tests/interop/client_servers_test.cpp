// kivo::Client against real servers (pyftpdlib, vsftpd), every call in its blocking form and
// in its coroutine form on the thread's loop: listings parsed into entries, transfers from and
// to files, streams and sinks with their progress, resumed transfers, directories and names,
// raw commands, mget and mput by pattern, cancellation mid-transfer, failures that carry the
// server's reply and host, and a hundred coroutine downloads at once on one thread.
#include "interop/ClientPeers.h"
#include "interop/TransferFiles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace kivo::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// Binary mode keeps every byte as it is. A file that cannot be opened gives an empty string and no
// error of its own.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Existing content is replaced. The stream is a temporary, so it is flushed and closed at the end
// of the statement and the file is complete when the function returns.
void writeFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

// Tests for one client in one form against one server. Each test hands call() the same operation
// twice, once blocking and once as a coroutine, and checks the result the same way for both. Files
// are prepared and inspected directly on disk through onServer() and local(), while remote() gives
// the path that the client sends.
class ClientServers : public ClientPeerTest {
protected:
  // Uses EXPECT because ASSERT needs a function that returns void. After a failed login the test
  // therefore goes on with an unconnected client, and its next call reports a second failure. The
  // message is evaluated only when the check fails, so error() is not asked of a good result.
  Client connected() {
    Client client(options());
    const Result<void> r =
        call([&] { return client.connect(); }, [&] { return client.connectAsync(); });
    EXPECT_TRUE(r.ok()) << r.error().message();
    return client;
  }
  /// The server's file behind a remote path of the writable directory.
  std::string onServer(const std::string& name) const { return serverRoot_ + dir_ + "/" + name; }
  std::string local(const std::string& name) const { return local_ / name; }
};

TEST_P(ClientServers, ListsEntriesWithTypeSizeTimeAndMode) {
  writeRandomFile(onServer("data.bin"), 12345, 1);
  ASSERT_EQ(::chmod(onServer("data.bin").c_str(), 0640), 0);
  // The time is 10:20:00 UTC in whole seconds, which a listing exact to the second can give back
  // unchanged. The file clock may count from another epoch, hence the conversion with from_sys.
  const sys_seconds stamp = sys_days(2024y / March / 5) + hours(10) + minutes(20);
  fs::last_write_time(onServer("data.bin"), fs::file_time_type::clock::from_sys(stamp));
  fs::create_directory(onServer("sub"));
  Client client = connected();
  const Result<std::vector<Entry>> listing =
      call([&] { return client.list(dir_); }, [&] { return client.listAsync(dir_); });
  ASSERT_TRUE(listing.ok()) << listing.error().message();
  // The pointers refer to elements of the listing, which is const and lives to the end of the
  // test. They stay null when a name is missing, and the two ASSERTs stop the test before they are
  // used.
  const Entry* file = nullptr;
  const Entry* sub = nullptr;
  for (const Entry& entry : *listing) {
    if (entry.name == "data.bin") file = &entry;
    if (entry.name == "sub") sub = &entry;
  }
  ASSERT_NE(file, nullptr);
  ASSERT_NE(sub, nullptr);
  EXPECT_EQ(file->type, Entry::Type::File);
  EXPECT_EQ(file->size, 12345);
  // pyftpdlib writes the mode fact as Python does ("0o640"), which the listing does not read.
  if (GetParam().peer == Peer::Vsftpd) {
    EXPECT_EQ(file->permissions, fs::perms(0640));
  }
  EXPECT_FALSE(file->owner.empty());
  // A machine listing gives the time to the second, a Unix one of an older year only the day.
  EXPECT_EQ(floor<days>(file->time), floor<days>(stamp));
  if (GetParam().peer == Peer::Pyftpd) {
    EXPECT_EQ(file->time, stamp);
  }
  EXPECT_EQ(sub->type, Entry::Type::Directory);
}

TEST_P(ClientServers, TransfersEveryByteThroughFilesStreamsAndSinks) {
  // 2 MiB and 77 bytes are 2097229 bytes. The odd remainder makes the last block a short one for
  // any power-of-two buffer larger than 77 bytes, so a lost tail would show.
  const size_t size = 2 * 1024 * 1024 + 77;
  writeRandomFile(onServer("source.bin"), size, 7);
  Client client = connected();

  // Every progress report is kept for the checks after the transfer. The count may repeat but must
  // not fall, and the last report must equal the full size. The list is checked for being empty
  // first, since back() on an empty vector is undefined.
  std::vector<Progress> seen;
  TransferOptions watch{.progress = [&](const Progress& p) { seen.push_back(p); }};
  const Result<int64_t> toFile = call(
      [&] { return client.get(remote("source.bin"), fs::path(local("file.bin")), watch); },
      [&] { return client.getAsync(remote("source.bin"), fs::path(local("file.bin")), watch); });
  ASSERT_TRUE(toFile.ok()) << toFile.error().message();
  EXPECT_EQ(*toFile, static_cast<int64_t>(size));
  EXPECT_EQ(sha256(local("file.bin")), sha256(onServer("source.bin")));
  ASSERT_FALSE(seen.empty());
  for (size_t i = 1; i < seen.size(); ++i)
    EXPECT_GE(seen[i].done, seen[i - 1].done);
  EXPECT_EQ(seen.back().done, static_cast<int64_t>(size));

  std::ostringstream out;
  const Result<int64_t> toStream = call([&] { return client.get(remote("source.bin"), out); },
                                        [&] { return client.getAsync(remote("source.bin"), out); });
  ASSERT_TRUE(toStream.ok()) << toStream.error().message();
  EXPECT_EQ(out.str(), readFile(onServer("source.bin")));

  std::string sunk;
  // The sink copies each piece as it comes, so nothing depends on the span after the call.
  // Appending in the order of the calls must rebuild the file, which also checks that the pieces
  // arrive in order and without gaps.
  const ByteSink sink = [&](std::span<const std::byte> bytes) {
    sunk.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  };
  const Result<int64_t> toSink = call([&] { return client.get(remote("source.bin"), sink); },
                                      [&] { return client.getAsync(remote("source.bin"), sink); });
  ASSERT_TRUE(toSink.ok()) << toSink.error().message();
  EXPECT_EQ(sunk, readFile(onServer("source.bin")));

  // This uploads the file that the first download wrote, so the steps must keep their order. The
  // hash of that download was already checked, which means a difference here comes from the
  // upload.
  const Result<int64_t> fromFile =
      call([&] { return client.put(fs::path(local("file.bin")), remote("up.bin")); },
           [&] { return client.putAsync(fs::path(local("file.bin")), remote("up.bin")); });
  ASSERT_TRUE(fromFile.ok()) << fromFile.error().message();
  EXPECT_EQ(sha256(onServer("up.bin")), sha256(local("file.bin")));

  // A short stream whose bytes name an existing file is uploaded as those bytes.
  std::istringstream named(local("file.bin"));
  const Result<int64_t> fromStream =
      call([&] { return client.put(named, remote("named.txt")); },
           [&] { return client.putAsync(named, remote("named.txt")); });
  ASSERT_TRUE(fromStream.ok()) << fromStream.error().message();
  // The content of the upload must be the path text itself. If the client had opened the named
  // file instead, the server would now hold 2097229 random bytes.
  EXPECT_EQ(readFile(onServer("named.txt")), local("file.bin"));
}

TEST_P(ClientServers, ResumesDownloadsAndUploadsFromThePartialCopy) {
  // The file has 614403 bytes. The download has 250000 of them and still needs 364403, while the
  // upload has 100000 and still needs 514403.
  const size_t size = 600 * 1024 + 3;
  writeRandomFile(onServer("whole.bin"), size, 3);
  const std::string whole = readFile(onServer("whole.bin"));
  writeFile(local("part.bin"), whole.substr(0, 250000));
  // With equal times neither file is newer than the other, so a check for a file changed since the
  // partial copy has nothing to object to.
  fs::last_write_time(local("part.bin"), fs::last_write_time(onServer("whole.bin")));
  Client client = connected();
  const Result<int64_t> down =
      call([&] { return client.resumeGet(remote("whole.bin"), fs::path(local("part.bin"))); },
           [&] { return client.resumeGetAsync(remote("whole.bin"), fs::path(local("part.bin"))); });
  ASSERT_TRUE(down.ok()) << down.error().message();
  EXPECT_EQ(readFile(local("part.bin")), whole);

  writeFile(onServer("partial-up.bin"), whole.substr(0, 100000));
  ASSERT_EQ(::chmod(onServer("partial-up.bin").c_str(), 0666), 0); // vsftpd's user appends to it
  writeFile(local("whole-up.bin"), whole);
  const Result<int64_t> up = call(
      [&] { return client.resumePut(fs::path(local("whole-up.bin")), remote("partial-up.bin")); },
      [&] {
        return client.resumePutAsync(fs::path(local("whole-up.bin")), remote("partial-up.bin"));
      });
  ASSERT_TRUE(up.ok()) << up.error().message();
  // The full content is compared and not just the length. A resume from a wrong offset would
  // repeat or skip bytes, and this shows at the seam as well as at the end.
  EXPECT_EQ(readFile(onServer("partial-up.bin")), whole);
}

TEST_P(ClientServers, MakesRenamesSizesAndRemoves) {
  Client client = connected();
  // Three levels are missing at once, so the parents have to be made along the way. The space in
  // the middle name checks that a path is not cut at a blank.
  const std::string deep = remote("a/b c/d");
  Result<void> made =
      call([&] { return client.mkdirs(deep); }, [&] { return client.mkdirsAsync(deep); });
  ASSERT_TRUE(made.ok()) << made.error().message();
  EXPECT_TRUE(fs::is_directory(onServer("a/b c/d")));
  // Again: everything is there already, which is no failure.
  made = call([&] { return client.mkdirs(deep); }, [&] { return client.mkdirsAsync(deep); });
  ASSERT_TRUE(made.ok()) << made.error().message();
  // A file in the way is.
  writeFile(onServer("a/file"), "x");
  made = call([&] { return client.mkdirs(remote("a/file")); },
              [&] { return client.mkdirsAsync(remote("a/file")); });
  EXPECT_FALSE(made.ok());
  // Integer division keeps only the class of the reply, so 550 / 100 is 5 and any other permanent
  // refusal passes too. This leaves each server free in its choice of the exact code.
  EXPECT_EQ(made.error().replyCode / 100, 5) << made.error().message();

  writeFile(onServer("sized.txt"), std::string(4321, 'z'));
  // The stamp has nonzero minutes and seconds. Unlike the listing test, modified() must return it
  // exactly from both servers, so a time cut to the minute or the day would fail.
  const sys_seconds stamp = sys_days(2023y / November / 20) + hours(8) + minutes(9) + seconds(10);
  fs::last_write_time(onServer("sized.txt"), fs::file_time_type::clock::from_sys(stamp));
  const Result<int64_t> size = call([&] { return client.size(remote("sized.txt")); },
                                    [&] { return client.sizeAsync(remote("sized.txt")); });
  ASSERT_TRUE(size.ok()) << size.error().message();
  EXPECT_EQ(*size, 4321);
  const Result<sys_seconds> when = call([&] { return client.modified(remote("sized.txt")); },
                                        [&] { return client.modifiedAsync(remote("sized.txt")); });
  ASSERT_TRUE(when.ok()) << when.error().message();
  EXPECT_EQ(*when, stamp);

  // The target lies in another directory, "a", which the mkdirs call above has made. The rename is
  // therefore a move, and the size on disk shows that the content went along.
  const Result<void> renamed =
      call([&] { return client.rename(remote("sized.txt"), remote("a/moved.txt")); },
           [&] { return client.renameAsync(remote("sized.txt"), remote("a/moved.txt")); });
  ASSERT_TRUE(renamed.ok()) << renamed.error().message();
  EXPECT_FALSE(fs::exists(onServer("sized.txt")));
  EXPECT_EQ(fs::file_size(onServer("a/moved.txt")), 4321u);

  const Result<void> removed = call([&] { return client.remove(remote("a/moved.txt")); },
                                    [&] { return client.removeAsync(remote("a/moved.txt")); });
  ASSERT_TRUE(removed.ok()) << removed.error().message();
  EXPECT_FALSE(fs::exists(onServer("a/moved.txt")));
  // Only the last level, "d", is removed. It is empty, because moved.txt and file were both put in
  // "a" and not below it.
  const Result<void> rmdir = call([&] { return client.removeDirectory(deep); },
                                  [&] { return client.removeDirectoryAsync(deep); });
  ASSERT_TRUE(rmdir.ok()) << rmdir.error().message();
  EXPECT_FALSE(fs::exists(onServer("a/b c/d")));

  const Result<Reply> noop =
      call([&] { return client.command("NOOP"); }, [&] { return client.commandAsync("NOOP"); });
  ASSERT_TRUE(noop.ok()) << noop.error().message();
  EXPECT_EQ(noop->code, 200);
  // A raw command returns the server's refusal as a reply: the result is ok and carries 550.
  // Callers of command() must look at the code, because ok() only says that an answer came.
  const Result<Reply> missing =
      call([&] { return client.command("SIZE " + remote("nothing")); },
           [&] { return client.commandAsync("SIZE " + remote("nothing")); });
  ASSERT_TRUE(missing.ok()) << missing.error().message();
  EXPECT_EQ(missing->code, 550);
  // A line break never reaches the wire, in a command line or in a path a call sends.
  writeFile(onServer("victim"), "stays");
  // CR LF ends a command in FTP, so this text sent as it stands would reach the server as two
  // commands, NOOP and a DELE of the victim file. The same holds for the path below, once it is
  // put behind a command such as SIZE. The victim still being there at the end shows that the
  // second part did not run.
  const std::string smuggle = "NOOP\r\nDELE " + remote("victim");
  const Result<Reply> smuggled =
      call([&] { return client.command(smuggle); }, [&] { return client.commandAsync(smuggle); });
  EXPECT_FALSE(smuggled.ok());
  const std::string path = "x\r\nDELE " + remote("victim");
  const Result<int64_t> sized =
      call([&] { return client.size(path); }, [&] { return client.sizeAsync(path); });
  EXPECT_FALSE(sized.ok());
  const Result<void> dirs =
      call([&] { return client.mkdirs(path); }, [&] { return client.mkdirsAsync(path); });
  EXPECT_FALSE(dirs.ok());
  EXPECT_TRUE(fs::exists(onServer("victim")));
}

TEST_P(ClientServers, MovesFilesByPattern) {
  fs::create_directory(onServer("many"));
  // Each file contains its own name, so the content shows whether it was stored under the right
  // one. Three of the four match *.txt, and other.bin must stay behind.
  for (const char* name : {"one.txt", "two.txt", "three.txt", "other.bin"})
    writeFile(onServer(std::string("many/") + name), name);
  fs::create_directory(local("into"));
  Client client = connected();
  const Result<Batch> got =
      call([&] { return client.mget(remote("many/*.txt"), local("into")); },
           [&] { return client.mgetAsync(remote("many/*.txt"), local("into")); });
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(got->moved.size(), 3u) << testing::PrintToString(got->failed);
  for (const char* name : {"one.txt", "two.txt", "three.txt"})
    EXPECT_EQ(readFile(local(std::string("into/") + name)), name);
  EXPECT_FALSE(fs::exists(local("into/other.bin")));

  fs::create_directory(onServer("back"));
  ASSERT_EQ(::chmod(onServer("back").c_str(), 0777), 0); // vsftpd's user writes in it
  // mput expands the pattern on the local side, so it holds a full local path. Of the three files
  // fetched before, t*.txt matches two.txt and three.txt but not one.txt, which gives the two
  // moves expected. They arrive in "back" under their bare names.
  const std::string pattern = local("into") + "/t*.txt";
  const Result<Batch> put = call([&] { return client.mput(pattern, remote("back")); },
                                 [&] { return client.mputAsync(pattern, remote("back")); });
  ASSERT_TRUE(put.ok()) << put.error().message();
  EXPECT_EQ(put->moved.size(), 2u) << testing::PrintToString(put->failed);
  EXPECT_EQ(readFile(onServer("back/two.txt")), "two.txt");
  EXPECT_EQ(readFile(onServer("back/three.txt")), "three.txt");
  EXPECT_FALSE(fs::exists(onServer("back/one.txt")));
}

TEST_P(ClientServers, StopAbortsTheTransferAndLeavesTheLocalFile) {
  // 64 MiB are large enough that plenty of data is still to come when the first progress report
  // requests the stop.
  writeRandomFile(onServer("big.bin"), 64 * 1024 * 1024, 5);
  writeFile(local("keep.bin"), "the old content");
  Client client = connected();
  std::stop_source stop;
  int64_t atStop = -1;
  // The stop is requested from inside the transfer's own callback, at the first report with bytes
  // in it. Reports may still follow, and atStop keeps them from requesting it again. From here on
  // the name options means this variable and hides the fixture's function.
  TransferOptions options{.progress =
                              [&](const Progress& p) {
                                if (atStop < 0 && p.done > 0) {
                                  atStop = p.done;
                                  stop.request_stop();
                                }
                              },
                          .stop = stop.get_token()};
  const Result<int64_t> r = call(
      [&] { return client.get(remote("big.bin"), fs::path(local("keep.bin")), options); },
      [&] { return client.getAsync(remote("big.bin"), fs::path(local("keep.bin")), options); });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code(), mrAbort) << r.error().message();
  // The old content must survive a download that had already received bytes, so the target may not
  // be overwritten before the transfer is complete.
  EXPECT_EQ(readFile(local("keep.bin")), "the old content");
  // Counts whatever is in the local directory. keep.bin is the only file the test put there, so a
  // second entry can only be a leftover of the aborted download.
  size_t files = 0;
  for ([[maybe_unused]] const auto& item : fs::directory_iterator(local_.path()))
    ++files;
  EXPECT_EQ(files, 1u) << "a partial file was left beside the target";
  // The session goes on after the abort.
  const Result<int64_t> size = call([&] { return client.size(remote("big.bin")); },
                                    [&] { return client.sizeAsync(remote("big.bin")); });
  ASSERT_TRUE(size.ok()) << size.error().message();
  EXPECT_EQ(*size, 64 * 1024 * 1024);

  // Stopped before it starts: nothing is sent, nothing is touched.
  const Result<int64_t> again = call(
      [&] { return client.get(remote("big.bin"), fs::path(local("keep.bin")), options); },
      [&] { return client.getAsync(remote("big.bin"), fs::path(local("keep.bin")), options); });
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().code(), mrAbort);
  EXPECT_EQ(readFile(local("keep.bin")), "the old content");
}

TEST_P(ClientServers, AStopFromAnotherThreadAbortsTheTransfer) {
  writeRandomFile(onServer("big.bin"), 64 * 1024 * 1024, 6);
  Client client = connected();
  std::stop_source stop;
  // Written by the progress callback and read by the stopper thread, so it has to be atomic.
  // Together with stop it is declared before the thread, which means both still exist when the
  // thread is joined.
  std::atomic<bool> moving{false};
  // Two stop signals are at work: done belongs to the jthread, stop to the transfer. If the
  // transfer ends without any progress, the destructor of the jthread requests done and the loop
  // ends, where otherwise the join would wait forever.
  std::jthread stopper([&](std::stop_token done) {
    while (!moving && !done.stop_requested())
      std::this_thread::yield();
    stop.request_stop();
  });
  TransferOptions options{.progress = [&](const Progress&) { moving = true; },
                          .stop = stop.get_token()};
  const Result<int64_t> r =
      call([&] { return client.get(remote("big.bin"), fs::path(local("big.bin")), options); },
           [&] { return client.getAsync(remote("big.bin"), fs::path(local("big.bin")), options); });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code(), mrAbort) << r.error().message();
  // There was no file of this name before, so an aborted download must not leave one under the
  // final name.
  EXPECT_FALSE(fs::exists(local("big.bin")));
}

TEST_P(ClientServers, FailuresCarryTheReplyHostAndPath) {
  writeFile(local("existing.bin"), "untouched");
  Client client = connected();
  const Result<int64_t> missing = call(
      [&] { return client.get(remote("no-such-file"), fs::path(local("existing.bin"))); },
      [&] { return client.getAsync(remote("no-such-file"), fs::path(local("existing.bin"))); });
  ASSERT_FALSE(missing.ok());
  // mrProtocol marks a refusal by the server, and the reply, the host and the remote path come
  // with it. The local failure further down gives mrFile and the local path instead, so a caller
  // can tell which side failed from the code alone.
  EXPECT_EQ(missing.error().code(), mrProtocol) << missing.error().message();
  EXPECT_EQ(missing.error().replyCode, 550) << missing.error().message();
  EXPECT_EQ(missing.error().replyText.substr(0, 3), "550");
  EXPECT_EQ(missing.error().host, endpoint_.host);
  EXPECT_EQ(missing.error().path, remote("no-such-file"));
  EXPECT_NE(missing.error().message().find("550"), std::string::npos);
  EXPECT_EQ(readFile(local("existing.bin")), "untouched");

  const Result<int64_t> noLocal =
      call([&] { return client.put(fs::path(local("absent")), remote("x")); },
           [&] { return client.putAsync(fs::path(local("absent")), remote("x")); });
  ASSERT_FALSE(noLocal.ok());
  EXPECT_EQ(noLocal.error().code(), mrFile);
  EXPECT_EQ(noLocal.error().path, local("absent"));
  // The missing local file must be noticed before anything is created on the server, otherwise an
  // empty "x" would be left there.
  EXPECT_FALSE(fs::exists(onServer("x")));

  // A sink that throws refuses the bytes: the download fails, the session goes on.
  writeRandomFile(onServer("some.bin"), 100000, 2);
  // The exception must not leave the client. It has to come back as a failed result with mrFile,
  // in the blocking form and in the coroutine form alike.
  const ByteSink refusing = [](std::span<const std::byte>) { throw std::runtime_error("full"); };
  const Result<int64_t> sunk = call([&] { return client.get(remote("some.bin"), refusing); },
                                    [&] { return client.getAsync(remote("some.bin"), refusing); });
  ASSERT_FALSE(sunk.ok());
  EXPECT_EQ(sunk.error().code(), mrFile) << sunk.error().message();
  // Replies are matched to commands by their order. If a reply of the broken download were still
  // unread, NOOP would receive that one in place of its own 200.
  const Result<Reply> after =
      call([&] { return client.command("NOOP"); }, [&] { return client.commandAsync("NOOP"); });
  ASSERT_TRUE(after.ok()) << after.error().message();
  EXPECT_EQ(after->code, 200);

  ClientOptions wrong = options();
  wrong.password = Secret("not the password");
  Client refused(std::move(wrong));
  const Result<void> login =
      call([&] { return refused.connect(); }, [&] { return refused.connectAsync(); });
  ASSERT_FALSE(login.ok());
  EXPECT_EQ(login.error().replyCode, 530) << login.error().message();
  EXPECT_EQ(login.error().host, endpoint_.host);
  // The error message may end up in a log, so the password that was tried must not appear in it.
  EXPECT_EQ(login.error().message().find("not the password"), std::string::npos);
  EXPECT_FALSE(refused.connected());
}

TEST_P(ClientServers, ConnectRetriesARefusedConnection) {
  // A port where nothing listens, tried three times with a pause between.
  ClientOptions closed = options();
  closed.port = 1;
  // Three attempts have two pauses between them, 2 * 200 = 400 ms, which is the least time checked
  // below. There is no upper limit, so a slow machine does not fail the test, and steady_clock is
  // not affected when the system time is set.
  closed.retry = {.attempts = 3, .delay = milliseconds(200)};
  Client client(std::move(closed));
  const auto start = steady_clock::now();
  const Result<void> r =
      call([&] { return client.connect(); }, [&] { return client.connectAsync(); });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code(), mrConnectionRefused) << r.error().message();
  EXPECT_GE(steady_clock::now() - start, milliseconds(400));
}

INSTANTIATE_TEST_SUITE_P(Peers, ClientServers, clientCases(), caseName);

// A hundred downloads at once on one thread, each in a session of its own.
TEST(ClientCoroutines, HundredDownloadsRunTogetherOnOneThread) {
  PyFtpdServer server;
  KIVO_START_SERVER_OR_SKIP(server);
  const FtpEndpoint endpoint = server.endpoint();
  constexpr int kFiles = 100;
  for (int i = 0; i < kFiles; ++i)
    writeRandomFile(server.root() + "/f" + std::to_string(i), 20000 + i, i);
  TemporaryDirectory local;
  // Plain integers are enough, because all the coroutines run on this one thread and change only
  // hands at a co_await. No other session can run between ++running and the update of mostRunning.
  int running = 0;
  int mostRunning = 0;
  // The captures live in the lambda object and not in the coroutine's frame, so one must outlive
  // all its tasks. It does, since run() returns only when they are done. The number i is a
  // parameter taken by value and therefore copied into the frame.
  auto one = [&](int i) -> Task<Result<int64_t>> {
    Client client({.host = endpoint.host,
                   .port = static_cast<uint16_t>(endpoint.port),
                   .user = endpoint.user,
                   .password = Secret(endpoint.password)});
    // A session that fails to connect returns its error before it is counted, so running holds
    // only sessions that are logged in.
    if (Result<void> c = co_await client.connectAsync(); !c) co_return c.error();
    ++running;
    mostRunning = std::max(mostRunning, running);
    Result<int64_t> got = co_await client.getAsync("/f" + std::to_string(i),
                                                   fs::path(local / ("f" + std::to_string(i))));
    // The session is closed before the count goes down, and the result of the download is returned
    // whatever the close reports.
    co_await client.closeAsync();
    --running;
    co_return got;
  };
  std::vector<Task<Result<int64_t>>> tasks;
  for (int i = 0; i < kFiles; ++i)
    tasks.push_back(one(i));
  // The checks below take results[i] as the download of file i, so they rely on the results being
  // in the order of the tasks and not in the order of completion.
  const std::vector<Result<int64_t>> results = run(EventLoop::current(), whenAll(std::move(tasks)));
  ASSERT_EQ(results.size(), static_cast<size_t>(kFiles));
  for (int i = 0; i < kFiles; ++i) {
    ASSERT_TRUE(results[i].ok()) << i << ": " << results[i].error().message();
    EXPECT_EQ(sha256(local / ("f" + std::to_string(i))),
              sha256(server.root() + "/f" + std::to_string(i)));
  }
  // The count goes up after the login and down after the close. A value of 1 would mean that each
  // session ended before the next was ready, even if all the files arrived.
  EXPECT_GT(mostRunning, 1) << "the sessions were logged in one after another";
}

} // namespace
} // namespace kivo::test

namespace kivo::test {
namespace {

// Explicit TLS to vsftpd, which requires it, with a certificate the system does not trust.
class ClientTls : public testing::TestWithParam<Form> {
protected:
  void SetUp() override {
    VsftpdServer::Options tls;
    tls.tls = true;
    tls.tlsRequired = true;
    KIVO_START_SERVER_OR_SKIP(server_, tls);
  }
  // Each call builds fresh options without a CA file, so a client refuses the server's certificate
  // until the test adds trust of its own. The password is read from the running server, which is
  // why SetUp must come first.
  ClientOptions options() const {
    const FtpEndpoint endpoint = server_.endpoint();
    return {.host = endpoint.host,
            .port = static_cast<uint16_t>(endpoint.port),
            .user = endpoint.user,
            .password = Secret(endpoint.password),
            .tls = Tls::Explicit,
            .timeout = std::chrono::seconds(10)};
  }
  // The return type is deduced, so both callables must return the same type. run() drives the loop
  // until the coroutine has finished, which lets the callers capture local variables by reference.
  template <class B, class A> auto call(B blocking, A coroutine) {
    if (GetParam() == Form::Blocking) return blocking();
    return run(EventLoop::current(), coroutine());
  }

  VsftpdServer server_;
};

TEST_P(ClientTls, RefusesAnUntrustedCertificateAndTrustsItsCaFile) {
  Client untrusted(options());
  const Result<void> refused =
      call([&] { return untrusted.connect(); }, [&] { return untrusted.connectAsync(); });
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().host, "127.0.0.1");
  EXPECT_FALSE(refused.error().text.empty());
  // The server's last word was its consent to the handshake that the check then failed.
  EXPECT_EQ(refused.error().replyCode, 234) << refused.error().message();
  EXPECT_FALSE(untrusted.connected());

  ClientOptions withCa = options();
  // The server's own certificate serves as the root here. With it the unchanged checks pass, and
  // the download that follows shows that data also moves under TLS and not only the login.
  withCa.caFile = server_.certificateFile();
  Client trusted(std::move(withCa));
  const Result<void> connected =
      call([&] { return trusted.connect(); }, [&] { return trusted.connectAsync(); });
  ASSERT_TRUE(connected.ok()) << connected.error().message();
  writeRandomFile(server_.root() + "/upload/secret.bin", 300000, 9);
  std::ostringstream out;
  const Result<int64_t> got = call([&] { return trusted.get("/upload/secret.bin", out); },
                                   [&] { return trusted.getAsync("/upload/secret.bin", out); });
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(out.str(), readFile(server_.root() + "/upload/secret.bin"));

  ClientOptions relaxed = options();
  // Only the check for a trusted root is switched off and no CA file is given, so the same
  // certificate that was refused above is now accepted.
  relaxed.checks.trustedRoot = false;
  Client lenient(std::move(relaxed));
  const Result<void> accepted =
      call([&] { return lenient.connect(); }, [&] { return lenient.connectAsync(); });
  EXPECT_TRUE(accepted.ok()) << accepted.error().message();
}

TEST_P(ClientTls, ACertificateCheckPinsTheFingerprint) {
  std::string seen;
  ClientOptions pinned = options();
  pinned.caFile = server_.certificateFile();
  // The callback gets the outcome of the regular checks in passed, and what it returns decides.
  // The CA file is given so that the wrong pin "00:11" is what leads to the refusal. The true
  // fingerprint is noted in seen, which the two later clients compare with.
  pinned.certificateCheck = [&](const Certificate& server, bool passed) {
    seen = server.Fingerprint();
    return passed && server.Fingerprint() == "00:11";
  };
  Client wrongPin(std::move(pinned));
  const Result<void> refused =
      call([&] { return wrongPin.connect(); }, [&] { return wrongPin.connectAsync(); });
  ASSERT_FALSE(refused.ok());
  // A value in seen proves that the callback ran. Without this check a connection that failed
  // earlier would look like a refused pin.
  ASSERT_FALSE(seen.empty());

  ClientOptions matching = options();
  matching.caFile = server_.certificateFile();
  matching.certificateCheck = [&](const Certificate& server, bool passed) {
    return passed && server.Fingerprint() == seen;
  };
  Client rightPin(std::move(matching));
  const Result<void> accepted =
      call([&] { return rightPin.connect(); }, [&] { return rightPin.connectAsync(); });
  EXPECT_TRUE(accepted.ok()) << accepted.error().message();

  // Passing the checks is still needed: without the CA file the pin alone is not enough.
  ClientOptions untrusted = options();
  untrusted.certificateCheck = [&](const Certificate& server, bool passed) {
    // The fingerprint matches this time, so the result hangs on passed. A callback that returned
    // the comparison alone would drop the regular checks from its decision.
    return passed && server.Fingerprint() == seen;
  };
  Client pinOnly(std::move(untrusted));
  const Result<void> stillRefused =
      call([&] { return pinOnly.connect(); }, [&] { return pinOnly.connectAsync(); });
  EXPECT_FALSE(stillRefused.ok());
}

INSTANTIATE_TEST_SUITE_P(Forms, ClientTls, testing::Values(Form::Blocking, Form::Coroutine),
                         [](const testing::TestParamInfo<Form>& info) {
                           return info.param == Form::Blocking ? "Blocking" : "Coroutine";
                         });

} // namespace
} // namespace kivo::test
