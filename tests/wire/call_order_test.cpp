// Event-driven calls run in call order: a method called while another operation runs starts
// once that one has ended, and their commands never mix on the wire. An operation has ended
// once its final event is delivered, so a handler of that event can start the next at once.
#include "wire/MultiFileWire.h"

#include <string>
#include <vector>

namespace kivo::test {
namespace {

class CallOrder : public MultiFileWire {
protected:
  void goEventDrivenBeforeLogin() { ASSERT_EQ(ftp.put_TimeOut(0), 0u); }

  bool idle() {
    bool busy = true;
    ftp.get_Busy(&busy);
    return !busy;
  }

  /// Runs the loop until nothing is in flight and the control connection has closed.
  bool runUntilLoggedOut() {
    return runUntil([&] {
      int32_t state = -1;
      ftp.get_State(&state);
      return idle() && state == tcpClosed;
    });
  }

  std::string url(const std::string& path) const {
    return "ftp://u:p@127.0.0.1:" + std::to_string(server.port()) + "/" + path;
  }
};

TEST_F(CallOrder, AListCalledRightAfterLoginWaitsForTheLogin) {
  ScriptedData data;
  scriptLogin();
  scriptListing(data, "", unixLine("a.txt"));
  server.start();
  goEventDrivenBeforeLogin();
  ASSERT_EQ(ftp.Login("127.0.0.1", "u", "p", "", server.port()), 0u);
  ASSERT_EQ(ftp.List(), 0u);
  ASSERT_TRUE(runUntil([&] { return idle() && !log.events.empty(); }));
  server.verify();
  EXPECT_EQ(server.received(), (Lines{"USER u", "PASS p", "PASV", "LIST"}));
  EXPECT_EQ(errorEvents(), 0u);
}

// Get and Put by URL in event-driven operation make their calls one after the other; each
// starts once the one before has ended.
TEST_F(CallOrder, GetByUrlLogsInThenDownloadsThenLogsOut) {
  ScriptedData data;
  scriptLogin();
  scriptCwd("/");
  scriptListing(data, "f", unixLine("f", 7));
  scriptDownload(data, "f", "content");
  server.expect("QUIT").reply("221 bye").close();
  server.start();
  goEventDrivenBeforeLogin();
  std::string text;
  Variant result = Variant::ref(text);
  ASSERT_EQ(ftp.Get(url("f"), &result), 0u);
  ASSERT_TRUE(runUntilLoggedOut());
  server.verify();
  EXPECT_EQ(text, "content");
  EXPECT_EQ(errorEvents(), 0u);
}

TEST_F(CallOrder, PutByUrlLogsInThenUploadsThenLogsOut) {
  ScriptedData data;
  scriptLogin();
  scriptCwd("/");
  scriptPassiveUpload(data, "up");
  server.expect("QUIT").reply("221 bye").close();
  server.start();
  goEventDrivenBeforeLogin();
  ASSERT_EQ(ftp.Put(url("up"), Variant(ByteArray{'u', 'p'})), 0u);
  ASSERT_TRUE(runUntilLoggedOut());
  server.verify();
  EXPECT_EQ(data.received(), "up");
  EXPECT_EQ(errorEvents(), 0u);
}

TEST_F(CallOrder, ARetrieveCalledFromTheListingsFinalProgressStartsAtOnce) {
  ScriptedData listing, download;
  scriptLogin();
  scriptListing(listing, "", unixLine("f", 7));
  scriptDownload(download, "f", "content");
  startLoggedIn();
  ASSERT_EQ(ftp.put_TimeOut(0), 0u);
  std::string text;
  Variant result = Variant::ref(text);
  Status started = 1;
  bool busyThen = true;
  log.onProgress = [&](int32_t cmd, int32_t status) {
    if (cmd != ftpList || status != ftpOk) return;
    ftp.get_Busy(&busyThen);
    started = ftp.Retrieve("f", &result);
  };
  ASSERT_EQ(ftp.List(), 0u);
  ASSERT_TRUE(runUntil([&] { return text == "content" && idle(); }));
  server.verify();
  EXPECT_EQ(started, 0u) << "the listing had ended";
  EXPECT_FALSE(busyThen) << "nothing was in flight while its final event was delivered";
}

} // namespace
} // namespace kivo::test
