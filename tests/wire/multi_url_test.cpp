// Get and Put on the wire: the URL shapes as the server sees them, a file, a directory, the
// restart probe, failures that leave the session logged in, and uploads.
#include "wire/MultiFileWire.h"

#include "support/CaseNames.h"

#include <filesystem>

namespace kivo::test {
namespace {

namespace fs = std::filesystem;

std::string leafOf(const std::string& path) {
  return path.substr(path.rfind('/') + 1);
}

class UrlWire : public MultiFileWire {
protected:
  /// The URL with {port} replaced by the scripted server's port.
  std::string url(std::string text) const {
    const size_t at = text.find("{port}");
    if (at != std::string::npos) text.replace(at, 6, std::to_string(server.port()));
    return text;
  }

  ScriptedServer& scriptLoginAs(const std::string& user, const std::string& password) {
    return server.reply("220 ready")
        .expect("USER " + user)
        .reply("331 pw")
        .expect("PASS " + password)
        .reply("230 in");
  }

  ScriptedServer& scriptLogout() { return server.expect("QUIT").reply("221 bye").close(); }

  /// Login, then the Restart probe accepted: "REST 100" and "REST 0".
  ScriptedServer& scriptLoginWithRestart() {
    return scriptLoginAs("u", "p")
        .expect("REST 100")
        .reply("350 Restarting at 100")
        .expect("REST 0")
        .reply("350 Restarting at 0");
  }

  int32_t listingCount() {
    std::shared_ptr<ListEntries> listing;
    ftp.get_Listing(&listing);
    int32_t count = -1;
    listing->get_Count(&count);
    return count;
  }
};

struct UrlCase {
  const char* url;
  const char* user;
  const char* password;
  const char* path;
};

class UrlShapes : public UrlWire, public testing::WithParamInterface<UrlCase> {};

TEST_P(UrlShapes, LogInAndTransferAsTheUrlSays) {
  const UrlCase& c = GetParam();
  ScriptedData data;
  scriptLoginAs(c.user, c.password);
  scriptCwd("/");
  scriptListing(data, c.path, unixLine(leafOf(c.path)));
  scriptDownload(data, c.path, "content");
  scriptLogout();
  server.start();
  Variant discard = Variant::refNull();
  ASSERT_EQ(ftp.Get(url(c.url), &discard), 0u);
  server.verify();
  EXPECT_EQ(listingCount(), 0) << "a file's Get leaves the listing empty";
}

INSTANTIATE_TEST_SUITE_P(
    Urls, UrlShapes,
    testing::Values(UrlCase{"ftp://u:p@127.0.0.1:{port}/a.txt", "u", "p", "a.txt"},
                    UrlCase{"127.0.0.1:{port}/pub/a.txt", "anonymous", "anonuser@", "pub/a.txt"},
                    UrlCase{"ftp://u@127.0.0.1:{port}/a.txt", "anonymous", "anonuser@", "a.txt"},
                    UrlCase{"ftp://:pw@127.0.0.1:{port}/a.txt", "anonymous", "anonuser@", "a.txt"},
                    UrlCase{"ftp://u:p@ss@127.0.0.1:{port}/a.txt", "u", "p@ss", "a.txt"},
                    UrlCase{"ftp://u:p:q@127.0.0.1:{port}/a%20b", "u", "p:q", "a%20b"},
                    UrlCase{"other://u:p@127.0.0.1:{port}/pub/a.txt?x=1", "u", "p", "pub/a.txt"}),
    [](const auto& info) { return pathCaseName(info.param.url); });

TEST_F(UrlWire, ADirectoryIsListedNotDownloaded) {
  ScriptedData data;
  scriptLoginAs("u", "p");
  scriptCwd("/");
  scriptListing(data, "pub", unixLine("a.txt") + unixLine("b.txt") + unixLine("sub", 0, true));
  scriptLogout().acceptNext();
  scriptLoginAs("anonymous", "anonuser@");
  scriptCwd("/");
  scriptListing(data, "", unixLine("pub", 0, true) + unixLine("readme"));
  scriptLogout();
  server.start();
  ASSERT_EQ(ftp.Get(url("ftp://u:p@127.0.0.1:{port}/pub")), 0u);
  EXPECT_EQ(listingCount(), 3);
  ASSERT_EQ(ftp.Get(url("ftp://127.0.0.1:{port}")), 0u);
  server.verify();
  EXPECT_EQ(listingCount(), 2) << "no path lists the root";
  EXPECT_EQ(localTree(), Lines{});
}

TEST_F(UrlWire, WithoutRestartTheWholeFileIsFetched) {
  ScriptedData data;
  scriptLoginAs("u", "p").expect("REST 100").reply("502 REST not implemented");
  scriptCwd("/");
  scriptListing(data, "f.bin", unixLine("f.bin", 7));
  scriptDownload(data, "f.bin", "1234567");
  scriptLogout();
  server.start();
  std::string memory;
  Variant result = Variant::ref(memory);
  ASSERT_EQ(ftp.Get(url("ftp://u:p@127.0.0.1:{port}/f.bin"), &result, 1000), 0u);
  server.verify();
  EXPECT_EQ(memory, "1234567");
}

TEST_F(UrlWire, WithRestartTheDownloadResumes) {
  writeFile("f.bin", "12345");
  ScriptedData data;
  scriptLoginWithRestart();
  scriptCwd("/");
  scriptListing(data, "f.bin", unixLine("f.bin", 9));
  server.expect("SIZE f.bin")
      .reply("213 9")
      .expect("PASV")
      .reply(data.passiveReply())
      .expect("REST 5")
      .reply("350 Restarting at 5")
      .expect("RETR f.bin")
      .step("accept", data.accept())
      .reply("150 go")
      .step("send", data.send("6789"))
      .step("close", data.close())
      .reply("226 done");
  scriptLogout();
  server.start();
  Variant result(path("f.bin"));
  ASSERT_EQ(ftp.Get(url("ftp://u:p@127.0.0.1:{port}/f.bin"), &result, 5), 0u);
  server.verify();
  EXPECT_EQ(readFile("f.bin"), "123456789");
}

TEST_F(UrlWire, AFailedDownloadLeavesTheSessionLoggedIn) {
  ScriptedData data;
  scriptLoginAs("u", "p");
  scriptCwd("/");
  scriptListing(data, "gone", "");
  server.expect("SIZE gone")
      .reply("550 No such file")
      .expect("PASV")
      .reply(data.passiveReply())
      .expect("RETR gone")
      .step("accept", data.accept())
      .reply("550 Failed to open file.")
      .step("close", data.close())
      .expect("NOOP")
      .reply("200 still here");
  server.start();
  Variant discard = Variant::refNull();
  const Status status = ftp.Get(url("ftp://u:p@127.0.0.1:{port}/gone"), &discard);
  EXPECT_EQ(errorCode(status), static_cast<uint32_t>(mrProtocol));
  EXPECT_EQ(ftp.NoOperation(), 0u);
  server.verify();
  EXPECT_EQ(server.received().back(), "NOOP") << "no QUIT after a failure";
}

TEST_F(UrlWire, AFailedLoginIsReturnedAsLoginGaveIt) {
  server.reply("220 ready")
      .expect("USER u")
      .reply("331 pw")
      .expect("PASS bad")
      .reply("530 Login incorrect.");
  server.start();
  Variant discard = Variant::refNull();
  const Status status = ftp.Get(url("ftp://u:bad@127.0.0.1:{port}/a"), &discard);
  EXPECT_EQ(errorCode(status), static_cast<uint32_t>(mrProtocol));
  server.verify();
  ErrorInfo error;
  ASSERT_TRUE(GetErrorInfo(&error));
  EXPECT_NE(error.description.find("530 Login incorrect."), std::string::npos);
}

TEST_F(UrlWire, PutUploadsTheSourceOrTheFileNamedByThePath) {
  writeFile("up.txt", "from the file");
  ScriptedData first, second;
  scriptLoginAs("u", "p");
  scriptCwd("/");
  scriptPassiveUpload(first, "in/up.txt");
  scriptLogout().acceptNext();
  scriptLoginAs("u", "p");
  scriptCwd("/");
  scriptPassiveUpload(second, "in/bytes.txt");
  scriptLogout();
  server.start();
  {
    const fs::path previous = fs::current_path();
    fs::current_path(dir_.path());
    EXPECT_EQ(ftp.Put(url("ftp://u:p@127.0.0.1:{port}/in/up.txt")), 0u);
    fs::current_path(previous);
  }
  ASSERT_EQ(ftp.Put(url("ftp://u:p@127.0.0.1:{port}/in/bytes.txt"), Variant(ByteArray{'h', 'i'})),
            0u);
  server.verify();
  EXPECT_EQ(first.received(), "from the file");
  EXPECT_EQ(second.received(), "hi");
}

TEST_F(UrlWire, PutWithAMarkerAppendsTheRestWhereRestartWorks) {
  writeFile("f.txt", "abcd");
  ScriptedData data;
  scriptLoginWithRestart();
  scriptCwd("/");
  server.expect("PASV")
      .reply(data.passiveReply())
      .expect("APPE f.txt")
      .step("accept", data.accept())
      .reply("150 go")
      .step("receive", data.receiveAll())
      .reply("226 done");
  scriptLogout();
  server.start();
  ASSERT_EQ(ftp.Put(url("ftp://u:p@127.0.0.1:{port}/f.txt"), Variant(path("f.txt")), 2), 0u);
  server.verify();
  EXPECT_EQ(data.received(), "cd");
}

TEST_F(UrlWire, ALineBreakInTheUrlNeverReachesTheWire) {
  scriptLoginAs("u", "p");
  scriptCwd("/").expect("NOOP").reply("200 ok");
  server.start();
  Variant discard = Variant::refNull();
  EXPECT_EQ(ftp.Get(url("ftp://u:p@127.0.0.1:{port}/a\r\nDELE b"), &discard),
            makeError(mrInvalidParam1));
  EXPECT_EQ(ftp.NoOperation(), 0u);
  server.verify();
  EXPECT_EQ(server.received().back(), "NOOP");
}

TEST_F(UrlWire, AnAbsentUrlFailsWithoutAnyCommand) {
  for (const Variant& absent : {Variant::null(), Variant::missing(), Variant(int32_t{7})}) {
    ClearErrorInfo();
    EXPECT_EQ(ftp.Get(absent), makeError(mrInvalidParam1));
    EXPECT_EQ(ftp.Put(absent), makeError(mrInvalidParam1));
    ErrorInfo error;
    ASSERT_TRUE(GetErrorInfo(&error));
    EXPECT_EQ(error.helpContext, static_cast<uint32_t>(mrInvalidParam1));
  }
  EXPECT_EQ(errorEvents(), 0u);
  int32_t state = -1;
  ftp.get_State(&state);
  EXPECT_EQ(state, tcpClosed);
}

} // namespace
} // namespace kivo::test
