// MGet on the wire: patterns, whole trees from recursive listings, items naming directories,
// Overwrite, hostile names from the server, partial downloads, argument checks, restoring Type
// and the remote directory, aborts, and the tree walk for servers that do not expand the tree.
#include "wire/MultiFileWire.h"

#include "support/CaseNames.h"
#include "support/SmallFileSystem.h"

#include <chrono>
#include <filesystem>
#include <thread>

namespace kivo::test {
namespace {

namespace fs = std::filesystem;

class MultiGetWire : public MultiFileWire {
protected:
  Status mget(const std::string& source) {
    return ftp.MGet(source, dir_.path(), transferredArgument(), errorsArgument());
  }

  /// Login, then one item's listing in /home: PWD, the listing, the change back to /home.
  ScriptedServer& scriptLoginAndItemListing(ScriptedData& data, const std::string& argument,
                                            const std::string& listing) {
    scriptLogin();
    scriptPwd("/home");
    scriptListing(data, argument, listing);
    return scriptCwd("/home");
  }

  /// Login, the listing of a large a.bin and b.bin, then a.bin's download flowing until the
  /// client closes its data connection.
  ScriptedServer& scriptEndlessFirstDownload(ScriptedData& data) {
    scriptLoginAndItemListing(data, "*.bin", unixLine("a.bin", 4000000) + unixLine("b.bin"));
    return server.expect("SIZE a.bin")
        .reply("213 4000000")
        .expect("PASV")
        .reply(data.passiveReply())
        .expect("RETR a.bin")
        .step("accept", data.accept())
        .reply("150 go")
        .step("send", data.sendUntilClosed(patternBytes(4000000)));
  }
};

TEST_F(MultiGetWire, PatternFetchesEachListedFileIntoDestination) {
  ScriptedData data;
  scriptLoginAndItemListing(data, "*.txt",
                            unixLine("a.txt", 3) + unixLine("b c.txt", 5) + unixLine("x:y.txt"));
  scriptDownload(data, "a.txt", "AAA");
  scriptDownload(data, "b c.txt", "BBBBB");
  scriptDownload(data, "x:y.txt", "XY!");
  startLoggedIn();
  watchCurrentDirectory();
  ASSERT_EQ(mget("*.txt"), 0u);
  server.verify();
  EXPECT_EQ(texts(*transferred), (Lines{"a.txt", "b c.txt", "x:y.txt"}));
  EXPECT_EQ(texts(*errors), Lines{});
  EXPECT_EQ(readFile("a.txt"), "AAA");
  EXPECT_EQ(readFile("b c.txt"), "BBBBB");
  EXPECT_EQ(readFile("x_y.txt"), "XY!") << "a colon becomes an underscore";
  EXPECT_EQ(localTree(), (Lines{"a.txt", "b c.txt", "x_y.txt"})) << "no temporary file is left";
  EXPECT_FALSE(directoryMoved());
}

struct HeadingCase {
  const char* prefix; // what the server puts before the directory names in its headings
  const char* remote; // the remote path MGet then asks for, up to the subdirectory's name
};

class TreeHeadings : public MultiGetWire, public testing::WithParamInterface<HeadingCase> {};

TEST_P(TreeHeadings, StarRebuildsTheTreeWithItsEmptyDirectories) {
  const std::string prefix = GetParam().prefix;
  const std::string listing =
      unixLine("top.txt") + unixLine("sub", 0, true) + unixLine("empty", 0, true) + "\r\n" +
      prefix + "sub:\r\n" + unixLine("inner.txt") + unixLine("deeper", 0, true) + "\r\n" + prefix +
      "sub/deeper:\r\n" + unixLine("deep.txt") + "\r\n" + prefix + "empty:\r\n";
  const std::string remote = std::string(GetParam().remote) + "sub/";
  ScriptedData data;
  scriptLoginAndItemListing(data, "-R ", listing);
  scriptDownload(data, "top.txt", "top");
  scriptDownload(data, remote + "inner.txt", "inner");
  scriptDownload(data, remote + "deeper/deep.txt", "deep");
  startLoggedIn();
  watchCurrentDirectory();
  ASSERT_EQ(mget("*"), 0u);
  server.verify();
  EXPECT_EQ(texts(*transferred),
            (Lines{"top.txt", remote + "inner.txt", remote + "deeper/deep.txt"}));
  EXPECT_EQ(texts(*errors), Lines{});
  EXPECT_EQ(localTree(), (Lines{"empty/", "sub/", "sub/deeper/", "sub/deeper/deep.txt",
                                "sub/inner.txt", "top.txt"}));
  EXPECT_EQ(readFile("sub/deeper/deep.txt"), "deep");
  EXPECT_FALSE(directoryMoved());
}

INSTANTIATE_TEST_SUITE_P(Styles, TreeHeadings,
                         testing::Values(HeadingCase{"", "/home/"}, HeadingCase{"/home/", "/home/"},
                                         HeadingCase{"./", "/home/./"}),
                         [](const auto& info) {
                           return pathCaseName(std::string("in ") + info.param.prefix);
                         });

TEST_F(MultiGetWire, ItemsNamingDirectoriesFetchTheFilesDirectlyInside) {
  ScriptedData data;
  scriptLoginAndItemListing(data, "pub",
                            unixLine("a.txt") + unixLine("inner", 0, true) + unixLine("b.txt"));
  scriptDownload(data, "pub/a.txt", "aaa");
  scriptDownload(data, "pub/b.txt", "bbb");
  scriptPwd("/home");
  scriptCwd("my docs/");
  scriptListing(data, "", unixLine("c.txt"));
  scriptCwd("/home");
  scriptDownload(data, "my docs/c.txt", "ccc");
  startLoggedIn();
  ASSERT_EQ(mget("pub \"my docs/\"  "), 0u);
  server.verify();
  EXPECT_EQ(texts(*transferred), (Lines{"pub/a.txt", "pub/b.txt", "my docs/c.txt"}));
  EXPECT_EQ(localTree(), (Lines{"a.txt", "b.txt", "c.txt"}));
}

TEST_F(MultiGetWire, AnEmptyListingAddsOneNotFoundTextAndSucceeds) {
  ScriptedData data;
  scriptLogin();
  scriptPwd("/home");
  scriptListing(data, "nosuch*", "");
  scriptCwd("/home").expect("NOOP").reply("200 ok");
  startLoggedIn();
  ASSERT_EQ(mget("nosuch*"), 0u);
  EXPECT_EQ(ftp.NoOperation(), 0u);
  server.verify();
  EXPECT_EQ(texts(*errors), (Lines{"\"nosuch*\" Not Found on Remote Host"}));
  EXPECT_EQ(texts(*transferred), Lines{});
  EXPECT_EQ(errorEvents(), 0u) << "no Error event while MGet runs";
}

// A listing the server refuses is no empty one: the call fails with the refusal, the items
// after it are not processed, and no text says that nothing matched.
TEST_F(MultiGetWire, ARefusedListingFailsTheCallWithItsReply) {
  ScriptedData data;
  scriptLogin();
  scriptPwd("/home");
  scriptRefusedListing(data, "nosuch*", "550 No files found");
  scriptCwd("/home").expect("NOOP").reply("200 ok");
  startLoggedIn();
  EXPECT_EQ(mget("nosuch* other.txt"), makeError(mrProtocol));
  ErrorInfo info;
  ASSERT_TRUE(GetErrorInfo(&info));
  EXPECT_EQ(info.helpContext, static_cast<uint32_t>(mrProtocol));
  EXPECT_EQ(info.description, "Cannot list nosuch*: 550 No files found\r\n");
  EXPECT_EQ(ftp.NoOperation(), 0u);
  server.verify();
  EXPECT_EQ(texts(*errors), Lines{});
  EXPECT_EQ(texts(*transferred), Lines{});
  EXPECT_EQ(errorEvents(), 0u) << "no Error event while MGet runs";
}

TEST_F(MultiGetWire, OverwriteFalseKeepsALocalCopyAndTrueReplacesIt) {
  TemporaryDirectory outside;
  writeTextFile(outside / "target", "outside");
  writeFile("a.txt", "old a");
  writeFile("b.txt", "old b");
  fs::create_symlink(outside / "target", path("link.txt"));
  ScriptedData data;
  scriptLoginAndItemListing(data, "*.txt", unixLine("a.txt") + unixLine("c.txt"));
  scriptDownload(data, "c.txt", "new c");
  scriptPwd("/home");
  scriptListing(data, "*.txt", unixLine("b.txt") + unixLine("link.txt"));
  scriptCwd("/home");
  scriptDownload(data, "b.txt", "new b");
  scriptDownload(data, "link.txt", "new link");
  startLoggedIn();
  ASSERT_EQ(ftp.put_Overwrite(false), 0u);
  ASSERT_EQ(mget("*.txt"), 0u);
  EXPECT_EQ(texts(*errors), (Lines{"\"a.txt\" Local Copy Exists, Not Retrieved"}));
  ASSERT_EQ(ftp.put_Overwrite(true), 0u);
  ASSERT_EQ(mget("*.txt"), 0u);
  server.verify();
  EXPECT_EQ(readFile("a.txt"), "old a");
  EXPECT_EQ(readFile("b.txt"), "new b");
  EXPECT_EQ(readFile("c.txt"), "new c");
  EXPECT_EQ(texts(*transferred), (Lines{"c.txt", "b.txt", "link.txt"}));
  EXPECT_FALSE(fs::is_symlink(path("link.txt"))) << "the link itself is replaced";
  EXPECT_EQ(readFile("link.txt"), "new link");
  EXPECT_EQ(readTextFile(outside / "target"), "outside");
}

TEST_F(MultiGetWire, HostileNamesAreRefusedOneByOneAndTheRestFetched) {
  const std::string listing = unixLine("good.txt") + unixLine("..") + unixLine("/etc/passwd") +
                              unixLine("a\x01"
                                       "b") +
                              unixLine("..\\up.txt") + unixLine("..", 0, true) +
                              unixLine("..\\evil", 0, true) + "\r\n../up:\r\n" + unixLine("x.txt") +
                              "\r\n/etc:\r\n" + unixLine("shadow") + "\r\nok:\r\n" +
                              unixLine("fine.txt");
  ScriptedData data;
  scriptLoginAndItemListing(data, "-R ", listing);
  scriptDownload(data, "good.txt", "good");
  scriptDownload(data, "/home/ok/fine.txt", "fine");
  startLoggedIn();
  ASSERT_EQ(mget("*"), 0u);
  server.verify();
  EXPECT_EQ(texts(*transferred), (Lines{"good.txt", "/home/ok/fine.txt"}));
  EXPECT_EQ(texts(*errors),
            (Lines{"\"..\" Not Retrieved", "\"passwd\" Not Retrieved",
                   "\"a\x01"
                   "b\" Not Retrieved",
                   "\"..\\up.txt\" Not Retrieved", "\"..\\evil\" Not Retrieved",
                   "\"/home/../up/x.txt\" Not Retrieved", "\"/etc/shadow\" Not Retrieved"}));
  EXPECT_EQ(localTree(), (Lines{"good.txt", "ok/", "ok/fine.txt"}));
  EXPECT_EQ(errorEvents(), 0u);
}

TEST_F(MultiGetWire, ASymbolicLinkInTheDestinationIsNotFollowed) {
  TemporaryDirectory outside;
  fs::create_symlink(outside.path(), path("sub"));
  ScriptedData data;
  scriptLogin();
  scriptPwd("/home");
  scriptListing(data, "-R ",
                unixLine("sub", 0, true) + unixLine("top.txt") + "\r\nsub:\r\n" +
                    unixLine("inner.txt") + unixLine("deeper", 0, true) + "\r\nsub/deeper:\r\n" +
                    unixLine("deep.txt"));
  scriptCwd("/home");
  scriptDownload(data, "top.txt", "top");
  startLoggedIn();
  ASSERT_EQ(mget("*"), 0u);
  server.verify();
  EXPECT_EQ(texts(*transferred), (Lines{"top.txt"}));
  EXPECT_EQ(texts(*errors), (Lines{"\"/home/sub/inner.txt\" Not Retrieved",
                                   "\"/home/sub/deeper/deep.txt\" Not Retrieved"}));
  EXPECT_TRUE(fs::is_empty(outside.path())) << "nothing was written through the link";
}

TEST_F(MultiGetWire, AFailedDownloadLeavesNoFileThatLooksComplete) {
  writeFile("short.bin", "previous copy");
  ScriptedData data;
  scriptLogin();
  scriptPwd("/home");
  scriptListing(data, "*.bin",
                unixLine("short.bin", 10) + unixLine("cut.bin", 10) + unixLine("whole.bin", 4));
  scriptCwd("/home");
  server.expect("TYPE I").reply("200 Switching to Binary mode.");
  scriptPassiveDownload(data, "short.bin", "1234", "213 10");
  server.expect("SIZE cut.bin")
      .reply("213 10")
      .expect("PASV")
      .reply(data.passiveReply())
      .expect("RETR cut.bin")
      .step("accept", data.accept())
      .reply("150 go")
      .step("send", data.send("12345"))
      .step("close", data.close())
      .reply("426 Connection closed; transfer aborted.");
  scriptDownload(data, "whole.bin", "full");
  startLoggedIn();
  ASSERT_EQ(ftp.put_Type(ftpImage), 0u);
  ASSERT_EQ(mget("*.bin"), 0u);
  server.verify();
  EXPECT_EQ(texts(*errors), (Lines{"\"short.bin\" Not Retrieved", "\"cut.bin\" Not Retrieved"}));
  EXPECT_EQ(texts(*transferred), (Lines{"whole.bin"}));
  EXPECT_EQ(readFile("short.bin"), "previous copy") << "the earlier copy stays whole";
  EXPECT_EQ(localTree(), (Lines{"short.bin", "whole.bin"})) << "no partial file is left";
  int32_t type = -1;
  ftp.get_Type(&type);
  EXPECT_EQ(type, ftpImage);
}

// Each failed file says why: the server's reply, the short count, the name that would lead
// elsewhere.
TEST_F(MultiGetWire, EachFailedFileSaysWhy) {
  ScriptedData data;
  scriptLoginAndItemListing(
      data, "*.bin", unixLine("refused.bin") + unixLine("short.bin", 10) + unixLine("../up.bin"));
  server.expect("TYPE I").reply("200 Switching to Binary mode.");
  server.expect("SIZE refused.bin")
      .reply("213 3")
      .expect("PASV")
      .reply(data.passiveReply())
      .expect("RETR refused.bin")
      .step("accept", data.accept())
      .reply("550 refused.bin: Permission denied")
      .step("close", data.close());
  scriptPassiveDownload(data, "short.bin", "1234", "213 10");
  startLoggedIn();
  ASSERT_EQ(ftp.put_Type(ftpImage), 0u);
  auto detailed = std::make_shared<DetailedStrings>();
  ASSERT_EQ(ftp.MGet("*.bin", dir_.path(), transferredArgument(), Variant(ObjectPtr(detailed))),
            0u);
  server.verify();
  EXPECT_EQ(detailed->details,
            (Lines{"\"refused.bin\" Not Retrieved | refused.bin | " + path("refused.bin") +
                       " | 11101 | 550 refused.bin: Permission denied\r\n",
                   "\"short.bin\" Not Retrieved | short.bin | " + path("short.bin") +
                       " | 11101 | Download incomplete: 4 of 10 bytes received",
                   "\"up.bin\" Not Retrieved | up.bin |  | 0 | The name would lead outside the "
                   "destination"}));
  EXPECT_EQ(localTree(), Lines{});
}

struct LocalFailureCase {
  const char* name;
  bool readOnly;     // the destination is read-only; else it fills up with the second file
  const char* error; // the system's words
};

class LocalFailureForEveryFile : public MultiGetWire,
                                 public testing::WithParamInterface<LocalFailureCase> {};

// A local error that every further file would meet too ends the call with it: the file that
// met it says so, no further file is asked for.
TEST_P(LocalFailureForEveryFile, EndsTheCallWithIt) {
  const std::string destination = path("small");
  fs::create_directories(destination);
  SmallFileSystem small(destination, 64, GetParam().readOnly);
  if (!small.mounted()) GTEST_SKIP() << "no tmpfs here: " << small.refusal();
  ScriptedData data;
  scriptLoginAndItemListing(
      data, "*.bin", unixLine("a.bin", 40000) + unixLine("b.bin", 2000000) + unixLine("c.bin", 10));
  if (!GetParam().readOnly) {
    scriptDownload(data, "a.bin", patternBytes(40000));
    server.expect("SIZE b.bin")
        .reply("213 2000000")
        .expect("PASV")
        .reply(data.passiveReply())
        .expect("RETR b.bin")
        .step("accept", data.accept())
        .reply("150 go")
        .step("send", data.sendUntilClosed(patternBytes(2000000)))
        .reply("426 Transfer aborted");
  }
  server.expect("NOOP").reply("200 ok");
  startLoggedIn();
  auto detailed = std::make_shared<DetailedStrings>();
  const Status status =
      ftp.MGet("*.bin", destination, transferredArgument(), Variant(ObjectPtr(detailed)));
  EXPECT_EQ(status, makeError(mrFile));
  const std::string failed = GetParam().readOnly ? "a.bin" : "b.bin";
  const std::string reason = "Cannot write " + destination + "/" + failed + ": " + GetParam().error;
  ErrorInfo info;
  ASSERT_TRUE(GetErrorInfo(&info));
  EXPECT_EQ(info.description, reason);
  EXPECT_EQ(ftp.NoOperation(), 0u) << "nothing was asked for after the failure";
  server.verify();
  EXPECT_EQ(detailed->details, (Lines{"\"" + failed + "\" Not Retrieved | " + failed + " | " +
                                      destination + "/" + failed + " | 11102 | " + reason}));
  EXPECT_EQ(texts(*transferred), GetParam().readOnly ? Lines{} : Lines{"a.bin"});
}

INSTANTIATE_TEST_SUITE_P(
    Errors, LocalFailureForEveryFile,
    testing::Values(LocalFailureCase{"NoSpace", false, "No space left on device"},
                    LocalFailureCase{"ReadOnly", true, "Read-only file system"}),
    [](const auto& info) { return std::string(info.param.name); });

struct ArgumentCase {
  const char* name;
  Variant transferred;
  Variant errors;
  bool missingDestination;
  int32_t code;
};

class MultiGetArguments : public MultiGetWire, public testing::WithParamInterface<ArgumentCase> {};

TEST_P(MultiGetArguments, FailBeforeAnyCommandIsSent) {
  const ArgumentCase& c = GetParam();
  scriptLogin().expect("NOOP").reply("200 ok");
  startLoggedIn();
  const std::string destination = c.missingDestination ? path("missing") : dir_.path();
  EXPECT_EQ(ftp.MGet("*.txt", destination, c.transferred, c.errors), makeError(c.code));
  ErrorInfo error;
  ASSERT_TRUE(GetErrorInfo(&error));
  EXPECT_EQ(error.helpContext, static_cast<uint32_t>(c.code));
  EXPECT_EQ(ftp.NoOperation(), 0u);
  server.verify();
  EXPECT_EQ(commandsAfterLogin(), (Lines{"NOOP"}));
  EXPECT_EQ(errorEvents(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Arguments, MultiGetArguments,
                         testing::Values(ArgumentCase{"MissingDestination", Variant::missing(),
                                                      Variant::missing(), true, mrInvalidParam2},
                                         ArgumentCase{"TransferredAsText", Variant("list"),
                                                      Variant::missing(), false, mrInvalidParam3},
                                         ArgumentCase{"TransferredNull", Variant::null(),
                                                      Variant::missing(), false, mrInvalidParam3},
                                         ArgumentCase{"TransferredArray", Variant(ByteArray{1}),
                                                      Variant::missing(), false, mrInvalidParam3},
                                         ArgumentCase{"ErrorsAsNumber", Variant::missing(),
                                                      Variant(int32_t{4}), false, mrInvalidParam4}),
                         [](const auto& info) { return std::string(info.param.name); });

class NotStrings : public Object {};

TEST_F(MultiGetWire, OtherObjectsCountAsNoCollectionAndReferencesAreFollowed) {
  ScriptedData data;
  scriptLoginAndItemListing(data, "a.txt", unixLine("a.txt"));
  scriptDownload(data, "a.txt", "aaa");
  startLoggedIn();
  ObjectPtr held = errors;
  EXPECT_EQ(ftp.MGet("a.txt", dir_.path(), Variant(ObjectPtr(std::make_shared<NotStrings>())),
                     Variant::ref(held)),
            0u);
  server.verify();
  EXPECT_EQ(readFile("a.txt"), "aaa");
  EXPECT_EQ(texts(*errors), Lines{});
}

TEST_F(MultiGetWire, TypeAndRemoteDirectoryAreRestoredAfterEachItem) {
  ScriptedData data;
  scriptLogin();
  scriptPwd("/home");
  scriptCwd("sub/");
  scriptListing(data, "*.txt", unixLine("x.txt"));
  scriptCwd("/home");
  server.expect("TYPE I").reply("200 Binary");
  scriptDownload(data, "sub/x.txt", "x");
  scriptPwd("/home");
  server.expect("TYPE A").reply("200 ASCII");
  scriptListing(data, "nosuch.txt", "");
  scriptCwd("/home");
  scriptPwd("/home");
  startLoggedIn();
  ASSERT_EQ(ftp.put_Type(ftpImage), 0u);
  ASSERT_EQ(mget("sub/*.txt nosuch.txt"), 0u);
  std::string directory;
  EXPECT_EQ(ftp.get_Directory(&directory), 0u);
  server.verify();
  EXPECT_EQ(directory, "/home");
  int32_t type = -1;
  ftp.get_Type(&type);
  EXPECT_EQ(type, ftpImage);
  EXPECT_EQ(texts(*transferred), (Lines{"sub/x.txt"}));
  EXPECT_EQ(texts(*errors), (Lines{"\"nosuch.txt\" Not Found on Remote Host"}));
}

// With SizeFromListing a plain file's download asks no SIZE: the listed size is the one the
// download is checked against. A link's listed size is its target's name: SIZE is asked.
TEST_F(MultiGetWire, SizeFromListingAsksNoSizeForListedFilesAndChecksTheirSize) {
  ScriptedData data;
  scriptLoginAndItemListing(data, "*.bin",
                            unixLine("a.bin", 3) + unixLine("b.bin", 5) +
                                "lrwxrwxrwx 1 u g 5 Jan 01 12:00 c.bin -> a.bin\r\n");
  server.expect("TYPE I").reply("200 Binary");
  for (const auto& [name, bytes] : {std::pair{"a.bin", "AAA"}, std::pair{"b.bin", "BB"}}) {
    server.expect("PASV")
        .reply(data.passiveReply())
        .expect(std::string("RETR ") + name)
        .step("accept", data.accept())
        .reply("150 go")
        .step("send", data.send(bytes))
        .step("close", data.close())
        .reply("226 done");
  }
  scriptDownload(data, "c.bin", "AAA");
  startLoggedIn();
  ASSERT_EQ(ftp.put_Type(ftpImage), 0u);
  bool on = true;
  ASSERT_EQ(ftp.get_SizeFromListing(&on), 0u);
  EXPECT_FALSE(on) << "off by default";
  ASSERT_EQ(ftp.put_SizeFromListing(true), 0u);
  EXPECT_EQ(mget("*.bin"), 0u);
  server.verify();
  EXPECT_EQ(texts(*transferred), (Lines{"a.bin", "c.bin"}));
  EXPECT_EQ(texts(*errors), (Lines{"\"b.bin\" Not Retrieved"}));
  EXPECT_EQ(readFile("a.bin"), "AAA");
  EXPECT_EQ(readFile("c.bin"), "AAA");
  EXPECT_FALSE(exists("b.bin")) << "a download short of its listed size leaves no file";
}

// In ASCII type the listed size is not what the download brings: SIZE is asked as ever.
TEST_F(MultiGetWire, SizeFromListingAsksTheSizeInAsciiType) {
  ScriptedData data;
  scriptLoginAndItemListing(data, "*.txt", unixLine("a.txt", 3));
  scriptDownload(data, "a.txt", "AAA");
  startLoggedIn();
  ASSERT_EQ(ftp.put_SizeFromListing(true), 0u);
  EXPECT_EQ(mget("*.txt"), 0u);
  server.verify();
  EXPECT_EQ(readFile("a.txt"), "AAA");
}

// A step that waits, then sends a reply the client may no longer read (it has timed out).
ScriptedServer::Step lateReply(std::string line, int afterMs) {
  return [line = std::move(line), afterMs](ScriptContext& context) {
    std::this_thread::sleep_for(std::chrono::milliseconds(afterMs));
    context.sendAll(line + "\r\n");
    return std::string();
  };
}

struct SilentListingCase {
  const char* name;
  bool passiveLate; // the PASV reply comes late; else the listing's 226
};

class SilentListing : public MultiGetWire, public testing::WithParamInterface<SilentListingCase> {};

// A listing whose reply comes after the time-out fails the call with the time-out: it is no
// listing that matched nothing, and nothing else is fetched.
TEST_P(SilentListing, FailsTheCallWithTheTimeOut) {
  ScriptedData data;
  scriptLogin();
  scriptPwd("/home");
  server.expect("PASV");
  if (GetParam().passiveLate) {
    server.step("late 227", lateReply(data.passiveReply(), 1500));
  } else {
    server.reply(data.passiveReply())
        .expect("LIST *.txt")
        .step("accept", data.accept())
        .reply("150 Here comes the listing")
        .step("send", data.send(unixLine("a.txt")))
        .step("close", data.close())
        .step("late 226", lateReply("226 Listing sent", 1500));
  }
  startLoggedIn();
  ASSERT_EQ(ftp.put_TimeOut(500), 0u);
  EXPECT_EQ(mget("*.txt"), makeError(mrTimeout));
  ErrorInfo info;
  ASSERT_TRUE(GetErrorInfo(&info));
  EXPECT_EQ(info.helpContext, static_cast<uint32_t>(mrTimeout));
  EXPECT_EQ(info.description.rfind("Cannot list *.txt: ", 0), 0u) << info.description;
  EXPECT_EQ(texts(*errors), Lines{});
  EXPECT_EQ(texts(*transferred), Lines{});
  EXPECT_FALSE(exists("a.txt"));
}

INSTANTIATE_TEST_SUITE_P(Replies, SilentListing,
                         testing::Values(SilentListingCase{"PassiveReply", true},
                                         SilentListingCase{"FinalReply", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Event-driven operation only starts the first listing: the call judges nothing it has not
// seen, so no item is said to match nothing, and nothing further is started.
TEST_F(MultiGetWire, EventDrivenOperationJudgesNoListingItHasNotSeen) {
  ScriptedData data;
  scriptLogin();
  scriptPwd("/home");
  scriptRefusedListing(data, "*.txt", "550 Permission denied");
  startLoggedIn();
  goEventDriven();
  EXPECT_EQ(mget("*.txt other.bin"), 0u);
  EXPECT_TRUE(runUntil([&] {
    bool busy = true;
    ftp.get_Busy(&busy);
    return !busy && server.finished();
  }));
  server.verify();
  EXPECT_EQ(texts(*errors), Lines{});
  EXPECT_EQ(texts(*transferred), Lines{});
}

TEST_F(MultiGetWire, AnItemWhoseDirectoryCannotBeEnteredEndsTheCall) {
  scriptLogin();
  scriptPwd("/home");
  scriptCwd("gone/", false).expect("NOOP").reply("200 ok");
  startLoggedIn();
  const Status status = mget("gone/*.txt later.txt");
  EXPECT_EQ(errorCode(status), static_cast<uint32_t>(mrProtocol));
  EXPECT_EQ(ftp.NoOperation(), 0u);
  server.verify();
  EXPECT_EQ(texts(*errors), Lines{});
  EXPECT_EQ(errorEvents(), 0u);
}

TEST_F(MultiGetWire, EmptySourceFetchesTheFilesOfTheCurrentDirectory) {
  ScriptedData data;
  scriptLogin();
  scriptPwd("/home");
  scriptListing(data, "", "total 2\r\n" + unixLine("a.txt") + unixLine("dir", 0, true));
  scriptDownload(data, "a.txt", "aaa");
  scriptRefusedListing(data, "", "550 Permission denied");
  startLoggedIn();
  ASSERT_EQ(ftp.MGet("", dir_.path(), transferredArgument(), errorsArgument()), 0u);
  EXPECT_EQ(texts(*transferred), (Lines{"a.txt"}));
  EXPECT_EQ(ftp.MGet("", dir_.path(), transferredArgument(), errorsArgument()), makeError(mrAbort));
  server.verify();
  EXPECT_EQ(localTree(), (Lines{"a.txt"}));
}

TEST_F(MultiGetWire, AbortCommandStopsAfterTheFileInProgress) {
  ScriptedData data;
  scriptEndlessFirstDownload(data)
      .expect("ABOR")
      .step("close", data.close())
      .reply("426 Transfer aborted")
      .reply("226 ABOR successful")
      .expect("NOOP")
      .reply("200 ok");
  startLoggedIn();
  stopAtFirstProgress(ftpRetrieve, [&] { EXPECT_EQ(ftp.AbortCommand(), 0u); });
  ASSERT_EQ(mget("*.bin"), 0u);
  EXPECT_EQ(ftp.NoOperation(), 0u);
  server.verify();
  EXPECT_EQ(texts(*errors), (Lines{"\"a.bin\" Not Retrieved"}));
  EXPECT_EQ(texts(*transferred), Lines{});
  EXPECT_EQ(localTree(), Lines{});
}

TEST_F(MultiGetWire, AbortEndsTheCallWithMrAbort) {
  ScriptedData data;
  scriptEndlessFirstDownload(data);
  startLoggedIn();
  stopAtFirstProgress(ftpRetrieve, [&] { ftp.Abort(); });
  EXPECT_EQ(mget("*.bin"), makeError(mrAbort));
  server.verify();
  EXPECT_EQ(texts(*errors), (Lines{"\"a.bin\" Not Retrieved"}));
  EXPECT_EQ(localTree(), Lines{});
}

// Tree walks for servers that do not expand the tree or the pattern themselves.
class WalkTreeWire : public MultiGetWire {
protected:
  void SetUp() override {
    MultiGetWire::SetUp();
    ASSERT_EQ(ftp.put_WalkTree(true), 0u);
  }

  // The walk below the top level: sub with inner.txt and deeper, deeper empty.
  void scriptWalkOfSub(ScriptedData& data) {
    scriptCwd("sub");
    scriptListing(data, "", unixLine("inner.txt") + unixLine("deeper", 0, true));
    scriptCwd("/home");
    scriptDownload(data, "/home/sub/inner.txt", "inner");
    scriptCwd("sub/deeper");
    scriptListing(data, "", "");
    scriptCwd("/home");
  }

  void expectTreeFetched() {
    EXPECT_EQ(texts(*transferred), (Lines{"top.txt", "/home/sub/inner.txt"}));
    EXPECT_EQ(texts(*errors), Lines{});
    EXPECT_EQ(localTree(), (Lines{"sub/", "sub/deeper/", "sub/inner.txt", "top.txt"}));
    EXPECT_EQ(readFile("sub/inner.txt"), "inner");
  }
};

TEST_F(WalkTreeWire, IsOffByDefault) {
  Ftp fresh;
  bool walk = true;
  ASSERT_EQ(fresh.get_WalkTree(&walk), 0u);
  EXPECT_FALSE(walk);
  bool set = false;
  ASSERT_EQ(ftp.get_WalkTree(&set), 0u);
  EXPECT_TRUE(set);
}

TEST_F(WalkTreeWire, RefusedRecursiveListingIsWalkedWithPlainListings) {
  ScriptedData data;
  scriptLogin();
  scriptPwd("/home");
  scriptRefusedListing(data, "-R ", "550 No such file or directory.");
  scriptListing(data, "", unixLine("top.txt") + unixLine("sub", 0, true));
  scriptCwd("/home");
  scriptDownload(data, "top.txt", "top");
  scriptWalkOfSub(data);
  startLoggedIn();
  ASSERT_EQ(mget("*"), 0u);
  server.verify();
  expectTreeFetched();
}

// A server whose every directory holds one more directory: the walk ends at MaxTreeDepth
// with the call's error naming where, after the files met before.
TEST_F(WalkTreeWire, EndsAtMaxTreeDepthWithTheErrorNamingWhere) {
  ScriptedData data;
  scriptLogin();
  scriptPwd("/home");
  scriptRefusedListing(data, "-R ", "550 No such file or directory.");
  scriptListing(data, "", unixLine("d", 0, true));
  scriptCwd("/home");
  std::string rel = "d";
  for (int level = 1; level <= 3; ++level) {
    scriptCwd(rel);
    scriptListing(data, "", unixLine("f.txt") + unixLine("d", 0, true));
    scriptCwd("/home");
    scriptDownload(data, "/home/" + rel + "/f.txt", "level " + std::to_string(level));
    rel += "/d";
  }
  server.expect("NOOP").reply("200 ok");
  startLoggedIn();
  ASSERT_EQ(ftp.put_MaxTreeDepth(3), 0u);
  EXPECT_EQ(mget("*"), makeError(mrTreeLimit));
  ErrorInfo info;
  ASSERT_TRUE(GetErrorInfo(&info));
  EXPECT_EQ(info.description, "The tree is deeper than 3 levels (MaxTreeDepth) at /home/d/d/d/d");
  EXPECT_EQ(ftp.NoOperation(), 0u);
  server.verify();
  EXPECT_EQ(texts(*transferred), (Lines{"/home/d/f.txt", "/home/d/d/f.txt", "/home/d/d/d/f.txt"}));
  EXPECT_EQ(readFile("d/d/d/f.txt"), "level 3");
  EXPECT_FALSE(exists("d/d/d/d")) << "the directory past the bound is not made";
}

// More entries than MaxTreeEntries, in one listing or over a walk's listings, end the call
// before anything more is fetched.
TEST_F(WalkTreeWire, EndsPastMaxTreeEntries) {
  ScriptedData data;
  scriptLogin();
  scriptPwd("/home");
  scriptRefusedListing(data, "-R ", "550 No such file or directory.");
  scriptListing(data, "", unixLine("a.txt") + unixLine("sub", 0, true));
  scriptCwd("/home");
  scriptDownload(data, "a.txt", "a");
  scriptCwd("sub");
  scriptListing(data, "", unixLine("b.txt") + unixLine("c.txt"));
  scriptCwd("/home");
  server.expect("NOOP").reply("200 ok");
  startLoggedIn();
  ASSERT_EQ(ftp.put_MaxTreeEntries(3), 0u);
  EXPECT_EQ(mget("*"), makeError(mrTreeLimit));
  ErrorInfo info;
  ASSERT_TRUE(GetErrorInfo(&info));
  EXPECT_EQ(info.description, "The tree holds more than 3 entries (MaxTreeEntries) at /home/sub");
  EXPECT_EQ(ftp.NoOperation(), 0u);
  server.verify();
  EXPECT_EQ(texts(*transferred), (Lines{"a.txt"}));
}

TEST_F(WalkTreeWire, TheTreeBoundsHaveTheirDefaultsAndRefuseValuesBelowOne) {
  Ftp fresh;
  int32_t depth = 0, entries = 0;
  ASSERT_EQ(fresh.get_MaxTreeDepth(&depth), 0u);
  ASSERT_EQ(fresh.get_MaxTreeEntries(&entries), 0u);
  EXPECT_EQ(depth, 64);
  EXPECT_EQ(entries, 1000000);
  for (const int32_t refused : {0, -1}) {
    EXPECT_EQ(fresh.put_MaxTreeDepth(refused), makeError(mrInvalidParam1));
    EXPECT_EQ(fresh.put_MaxTreeEntries(refused), makeError(mrInvalidParam1));
  }
  ASSERT_EQ(fresh.get_MaxTreeDepth(&depth), 0u);
  EXPECT_EQ(depth, 64);
}

TEST_F(WalkTreeWire, RecursiveListingWithoutHeadingsIsWalked) {
  ScriptedData data;
  scriptLoginAndItemListing(data, "-R ", unixLine("top.txt") + unixLine("sub", 0, true));
  scriptDownload(data, "top.txt", "top");
  scriptWalkOfSub(data);
  startLoggedIn();
  ASSERT_EQ(mget("*"), 0u);
  server.verify();
  expectTreeFetched();
}

TEST_F(WalkTreeWire, ADirectoryThatCannotBeEnteredIsReported) {
  ScriptedData data;
  scriptLoginAndItemListing(data, "-R ", unixLine("locked", 0, true) + unixLine("top.txt"));
  scriptDownload(data, "top.txt", "top");
  scriptCwd("locked", false);
  startLoggedIn();
  ASSERT_EQ(mget("*"), 0u);
  server.verify();
  EXPECT_EQ(texts(*errors), (Lines{"\"locked\" Not Retrieved"}));
  EXPECT_EQ(localTree(), (Lines{"locked/", "top.txt"}));
}

struct PatternCase {
  const char* name;
  bool refused; // refused with 550; otherwise answered with every name
};

class WalkedPatterns : public WalkTreeWire, public testing::WithParamInterface<PatternCase> {};

TEST_P(WalkedPatterns, AreMatchedLocallyAgainstAPlainListing) {
  const std::string plain =
      unixLine("a.txt") + unixLine("b.bin") + unixLine("dir.txt", 0, true) + unixLine("c.txt");
  ScriptedData data;
  scriptLogin();
  scriptPwd("/home");
  if (GetParam().refused)
    scriptRefusedListing(data, "*.txt", "550 No such file or directory.");
  else
    scriptListing(data, "*.txt", plain);
  scriptListing(data, "", plain);
  scriptCwd("/home");
  scriptDownload(data, "a.txt", "a");
  scriptDownload(data, "c.txt", "c");
  startLoggedIn();
  ASSERT_EQ(mget("*.txt"), 0u);
  server.verify();
  EXPECT_EQ(texts(*transferred), (Lines{"a.txt", "c.txt"}));
  EXPECT_EQ(localTree(), (Lines{"a.txt", "c.txt"}));
}

INSTANTIATE_TEST_SUITE_P(Servers, WalkedPatterns,
                         testing::Values(PatternCase{"Refused", true},
                                         PatternCase{"Ignored", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MultiGetWire, WithoutWalkTreeARefusedRecursiveListingFailsTheCall) {
  ScriptedData data;
  scriptLogin();
  scriptPwd("/home");
  scriptRefusedListing(data, "-R ", "550 No such file or directory.");
  scriptCwd("/home");
  startLoggedIn();
  EXPECT_EQ(mget("*"), makeError(mrProtocol));
  server.verify();
  EXPECT_EQ(texts(*errors), Lines{});
}

// A server whose FEAT offers MLST (and so MLSD): the walk lists each directory with MLSD from
// the first level, without "LIST -R"; the listed directory and its parent are no entries.
class MachineListedWalk : public WalkTreeWire {
protected:
  void SetUp() override {
    WalkTreeWire::SetUp();
    ASSERT_EQ(ftp.put_NegotiateFeatures(true), 0u);
  }
  ScriptedServer& scriptLoginWithMlst() {
    return scriptLogin().expect("FEAT").raw("211-Features:\r\n MLST type*;size*;\r\n211 End\r\n");
  }
  ScriptedServer& scriptMachineListing(ScriptedData& data, const std::string& text) {
    return server.expect("PASV")
        .reply(data.passiveReply())
        .expect("MLSD")
        .step("accept", data.accept())
        .reply("150 Here comes the listing")
        .step("send", data.send("type=cdir; .\r\ntype=pdir; ..\r\n" + text))
        .step("close", data.close())
        .reply("226 Listing sent");
  }
};

TEST_F(MachineListedWalk, EachDirectoryIsListedWithMlsd) {
  ScriptedData data;
  scriptLoginWithMlst();
  scriptPwd("/home");
  scriptMachineListing(data, "type=file;size=3; top.txt\r\ntype=dir; sub\r\n");
  scriptCwd("/home");
  scriptDownload(data, "top.txt", "top");
  scriptCwd("sub");
  scriptMachineListing(data, "type=file;size=5; inner.txt\r\ntype=dir; deeper\r\n");
  scriptCwd("/home");
  scriptDownload(data, "/home/sub/inner.txt", "inner");
  scriptCwd("sub/deeper");
  scriptMachineListing(data, "");
  scriptCwd("/home");
  startLoggedIn();
  ASSERT_EQ(mget("*"), 0u);
  server.verify();
  expectTreeFetched();
}

TEST_F(MachineListedWalk, ARefusedMlsdIsAnsweredWithAPlainListing) {
  ScriptedData data;
  scriptLoginWithMlst();
  scriptPwd("/home");
  server.expect("PASV").reply(data.passiveReply()).expect("MLSD");
  server.step("accept", data.accept())
      .reply("500 MLSD not allowed here")
      .step("close", data.close());
  scriptListing(data, "", unixLine("top.txt"));
  scriptCwd("/home");
  scriptDownload(data, "top.txt", "top");
  startLoggedIn();
  ASSERT_EQ(mget("*"), 0u);
  server.verify();
  EXPECT_EQ(texts(*transferred), (Lines{"top.txt"}));
  EXPECT_EQ(localTree(), (Lines{"top.txt"}));
}

} // namespace
} // namespace kivo::test
