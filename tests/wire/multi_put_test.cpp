// MPut on the wire: patterns, whole trees with the remote directories made on the way, items
// naming directories, nothing matched, a missing remote destination, links and special files,
// long paths, refused stores, argument checks, aborts and event-driven operation.
#include "wire/MultiFileWire.h"

#include "support/CaseNames.h"

#include <sys/stat.h>

#include <filesystem>

namespace kivo::test {
namespace {

namespace fs = std::filesystem;

// Runs a test body with the process's current directory set to dir.
class InDirectory {
public:
  // The working directory belongs to the whole process, so the old one is saved in the initializer
  // before the body changes it.
  explicit InDirectory(const std::string& dir) : previous_(fs::current_path()) {
    fs::current_path(dir);
  }
  // Runs also when a failed ASSERT returns early from the test, so later tests in the same process
  // start from the directory they expect.
  ~InDirectory() { fs::current_path(previous_); }

private:
  fs::path previous_;
};

// Each test first scripts the server's side of the dialogue in the order the commands must arrive,
// then logs in and calls MPut. server.verify() then checks the wire, while the two collections
// show what was reported to the caller.
class MultiPutWire : public MultiFileWire {
protected:
  /// The local path of name in the scratch directory, as MPut reports it.
  std::string local(const std::string& name) const { return dir_.path() + "/" + name; }

  // Passes the fixture's transferred and errors collections as the third and fourth arguments, so
  // a test reads the outcome from them after the call. With an empty destination no Destination
  // check is expected, and remote names carry no prefix.
  Status mput(const std::string& source, const std::string& destination = "") {
    return ftp.MPut(source, destination, transferredArgument(), errorsArgument());
  }

  /// The Destination check: the directory is entered, then left again.
  void scriptDestinationCheck(const std::string& destination) {
    // The answer to PWD supplies the path that the last CWD must return to, which is why it has to
    // come first.
    scriptPwd("/home");
    scriptCwd(destination);
    scriptCwd("/home");
  }

  /// ensureRemotePath for one new directory below destination: entering it fails, so it is
  /// made and entered; entered lists the directories above it, entered as they are.
  void scriptMadeDirectory(const std::string& destination, const Lines& entered,
                           const std::string& made) {
    // With destination "incoming/", entered {"a"} and made "b", the script is PWD, CWD incoming/,
    // CWD a, a refused CWD b, MKD b, CWD b, CWD /home. The destination is given here with its
    // trailing slash, unlike in scriptDestinationCheck.
    scriptPwd("/home");
    scriptCwd(destination);
    for (const std::string& directory : entered)
      scriptCwd(directory);
    scriptCwd(made, false);
    server.expect("MKD " + made).reply("257 \"" + made + "\" created");
    scriptCwd(made);
    scriptCwd("/home");
  }
};

// The names in stored are in the order of upload, which is also the order FilesTransferred must
// list them. README comes before a.txt because upper case sorts first in byte order.
struct PatternCase {
  const char* pattern;
  Lines stored;
};

class StoredPatterns : public MultiPutWire, public testing::WithParamInterface<PatternCase> {};

TEST_P(StoredPatterns, StoreEachMatchingFileBelowDestination) {
  for (const char* name : {"a.txt", "b.txt", "README", "c.bin"})
    writeFile(name, std::string("content of ") + name);
  // A directory whose name matches both "*.txt" and "*.*". No upload is scripted for it, as these
  // patterns select files only.
  fs::create_directory(path("dir.txt"));
  const Lines& stored = GetParam().stored;
  // The script keeps working with each ScriptedData by reference, so each is allocated on its own:
  // growing the vector then moves only the pointers, not the objects.
  std::vector<std::unique_ptr<ScriptedData>> data;
  scriptLogin();
  scriptDestinationCheck("incoming");
  for (const std::string& name : stored) {
    data.push_back(std::make_unique<ScriptedData>());
    scriptPassiveUpload(*data.back(), "incoming/" + name);
  }
  startLoggedIn();
  // Paired with directoryMoved() at the end. The Destination check changes the remote directory
  // and goes back, and the caller must not see that as a move.
  watchCurrentDirectory();
  // The quotes keep the path together as one item, since a space outside quotes separates items.
  ASSERT_EQ(mput("\"" + local(GetParam().pattern) + "\"", "incoming"), 0u);
  server.verify();
  Lines expected;
  for (size_t i = 0; i < stored.size(); ++i) {
    expected.push_back(local(stored[i]));
    EXPECT_EQ(data[i]->received(), "content of " + stored[i]);
  }
  EXPECT_EQ(texts(*transferred), expected);
  EXPECT_EQ(texts(*errors), Lines{});
  EXPECT_FALSE(directoryMoved());
}

// "*.*" also takes README, which has no dot, so it means every file rather than every name with an
// extension.
INSTANTIATE_TEST_SUITE_P(Patterns, StoredPatterns,
                         testing::Values(PatternCase{"*.txt", {"a.txt", "b.txt"}},
                                         PatternCase{"*.*", {"README", "a.txt", "b.txt", "c.bin"}},
                                         PatternCase{"?.bin", {"c.bin"}},
                                         PatternCase{"README", {"README"}}),
                         [](const auto& info) { return pathCaseName(info.param.pattern); });

// "*" descends into subdirectories, where "*.*" stays flat. The walk goes depth first in name
// order: a, a/b and its file, then empty, then top.txt.
TEST_F(MultiPutWire, StarStoresTheTreeMakingItsDirectories) {
  fs::create_directories(path("src/a/b"));
  fs::create_directories(path("src/empty"));
  writeFile("src/a/b/c.txt", "deep");
  writeFile("src/top.txt", "top");
  ScriptedData deep, top;
  scriptLogin();
  scriptDestinationCheck("incoming");
  scriptMadeDirectory("incoming/", {}, "a");
  // Each new directory starts again from PWD and the destination. Here "a" was made one step
  // earlier, so entering it now succeeds and only "b" needs an MKD.
  scriptMadeDirectory("incoming/", {"a"}, "b");
  scriptPassiveUpload(deep, "incoming/a/b/c.txt");
  // A directory without files is still made remotely, although it adds nothing to
  // FilesTransferred.
  scriptMadeDirectory("incoming/", {}, "empty");
  scriptPassiveUpload(top, "incoming/top.txt");
  startLoggedIn();
  watchCurrentDirectory();
  ASSERT_EQ(mput(local("src/*"), "incoming"), 0u);
  server.verify();
  EXPECT_EQ(texts(*transferred), (Lines{local("src/a/b/c.txt"), local("src/top.txt")}));
  EXPECT_EQ(texts(*errors), Lines{});
  EXPECT_EQ(deep.received(), "deep");
  EXPECT_EQ(top.received(), "top");
  EXPECT_EQ(errorEvents(), 0u) << "the failed CWD of each new directory raises no Error";
  EXPECT_FALSE(directoryMoved());
}

TEST_F(MultiPutWire, ExistingRemoteDirectoriesAreEnteredNotMade) {
  fs::create_directories(path("src/a"));
  writeFile("src/a/x.txt", "x");
  ScriptedData data;
  scriptLogin();
  scriptPwd("/home");
  // The test CWD succeeds, so no MKD may follow; the client only goes back to /home and stores by
  // relative path.
  scriptCwd("a");
  scriptCwd("/home");
  scriptPassiveUpload(data, "a/x.txt");
  startLoggedIn();
  ASSERT_EQ(mput(local("src/*")), 0u);
  server.verify();
  EXPECT_EQ(texts(*transferred), (Lines{local("src/a/x.txt")}));
}

TEST_F(MultiPutWire, AnItemNamingADirectoryStoresTheFilesDirectlyInside) {
  // The item has no wildcard, so data/sub/y.txt is left out. The remote name is plain x.txt,
  // without the "data/" of the directory named.
  fs::create_directories(path("data/sub"));
  writeFile("data/x.txt", "x");
  writeFile("data/sub/y.txt", "y");
  ScriptedData data;
  scriptLogin();
  scriptPassiveUpload(data, "x.txt");
  startLoggedIn();
  ASSERT_EQ(mput(local("data")), 0u);
  server.verify();
  EXPECT_EQ(texts(*transferred), (Lines{local("data/x.txt")}));
  EXPECT_EQ(data.received(), "x");
}

// A test CWD that the server refuses before its MKD is no failure: neither the Error event
// nor the refusal's Progress report it.
TEST_F(MultiPutWire, TheRefusedTestOfANewDirectoryIsNotReported) {
  fs::create_directories(path("src/new"));
  writeFile("src/new/x.txt", "x");
  ScriptedData data;
  scriptLogin();
  scriptPwd("/home");
  scriptCwd("new", false);
  server.expect("MKD new").reply("257 \"new\" created");
  scriptCwd("new");
  scriptCwd("/home");
  scriptPassiveUpload(data, "new/x.txt");
  startLoggedIn();
  ASSERT_EQ(mput(local("src/*")), 0u);
  server.verify();
  EXPECT_EQ(texts(*transferred), (Lines{local("src/new/x.txt")}));
  EXPECT_EQ(errorEvents(), 0u);
  // Looks through every logged event for the refusal's reply code, so a report of it by any kind
  // of event would fail the test.
  for (const std::string& event : log.events)
    EXPECT_EQ(event.find(" 2 550 "), std::string::npos) << event;
  // The counterpart of the loop above: it proves that only the refusal is held back, and that the
  // MKD reply still reaches the Progress event.
  EXPECT_NE(std::find(log.events.begin(), log.events.end(),
                      EventLog::replyPair(ftpMakeDirectory, ftpOk, "257 \"new\" created\r\n")[0]),
            log.events.end())
      << "the replies that are no refusal are reported";
}

// A local tree deeper than MaxTreeDepth, or with more entries than MaxTreeEntries, ends the
// call with the error naming where; what was stored before stays.
TEST_F(MultiPutWire, ALocalTreePastItsBoundsEndsTheCall) {
  fs::create_directories(path("src/a/b/c"));
  writeFile("src/top.txt", "top");
  writeFile("src/a/b/c/deep.txt", "deep");
  ScriptedData data;
  scriptLogin();
  // Only a (level 1) and a/b (level 2) are scripted. src/a/b/c would be level 3, past the limit of
  // 2, so the call ends before any command for it, and before top.txt, which sorts after a.
  scriptPwd("/home");
  scriptCwd("a");
  scriptCwd("/home");
  scriptPwd("/home");
  scriptCwd("a");
  scriptCwd("b");
  scriptCwd("/home");
  server.expect("NOOP").reply("200 ok");
  startLoggedIn();
  ASSERT_EQ(ftp.put_MaxTreeDepth(2), 0u);
  EXPECT_EQ(mput(local("src/*")), makeError(mrTreeLimit));
  ErrorInfo info;
  ASSERT_TRUE(GetErrorInfo(&info));
  EXPECT_EQ(info.description,
            "The tree is deeper than 2 levels (MaxTreeDepth) at " + local("src/a/b/c"));
  // The connection stays usable after the failed call; the scripted NOOP is the next command the
  // server sees.
  EXPECT_EQ(ftp.NoOperation(), 0u);
  server.verify();
  EXPECT_EQ(texts(*transferred), Lines{});

  ScriptedServer again;
  // The depth limit is raised again so that only the entry limit can end the second call.
  ASSERT_EQ(ftp.put_MaxTreeDepth(64), 0u);
  ASSERT_EQ(ftp.put_MaxTreeEntries(1), 0u);
  EXPECT_EQ(mput(local("src/*")), makeError(mrTreeLimit)) << "a and top.txt are two entries";
  ASSERT_TRUE(GetErrorInfo(&info));
  EXPECT_EQ(info.description,
            "The tree holds more than 1 entries (MaxTreeEntries) at " + local("src/*.*"));
}

// shown is the prefix in front of the file name, with the item kept as written: "dir/sub/.." is
// reported as "dir/sub/../b.txt", not shortened to "dir/b.txt".
struct DotItemCase {
  const char* item;
  const char* shown; ///< the local directory as FilesTransferred names it
};

class DotItems : public MultiPutWire, public testing::WithParamInterface<DotItemCase> {};

// "." and ".." name directories as any other name does: the item stands for the files
// directly inside.
TEST_P(DotItems, StoreTheFilesOfTheDirectoryTheyName) {
  // dir/sub must exist for the items that pass through it with "..", and its c.txt would show up
  // as an unscripted upload if the call descended.
  fs::create_directories(path("dir/sub"));
  writeFile("dir/b.txt", "b");
  writeFile("dir/sub/c.txt", "c");
  ScriptedData data;
  scriptLogin();
  scriptPassiveUpload(data, "b.txt");
  startLoggedIn();
  // Items that start with a dot are run from inside dir, the others from the scratch directory
  // above it, so all the items end up naming dir.
  InDirectory here(GetParam().item[0] == '.' ? path("dir") : dir_.path());
  ASSERT_EQ(mput(GetParam().item), 0u);
  server.verify();
  EXPECT_EQ(texts(*transferred), (Lines{std::string(GetParam().shown) + "b.txt"}));
  EXPECT_EQ(texts(*errors), Lines{});
  EXPECT_EQ(data.received(), "b");
}

INSTANTIATE_TEST_SUITE_P(Items, DotItems,
                         testing::Values(DotItemCase{".", "./"}, DotItemCase{"dir/.", "dir/./"},
                                         DotItemCase{"dir/sub/..", "dir/sub/../"},
                                         DotItemCase{"./sub/..", "./sub/../"}),
                         [](const auto& info) { return pathCaseName(info.param.item); });

// The files are found through the process's current directory and reported by bare name, with no
// "./" in front. The subdirectory is passed over.
TEST_F(MultiPutWire, EmptySourceStoresTheFilesOfTheCurrentDirectory) {
  writeFile("one.txt", "1");
  writeFile("two", "2");
  fs::create_directory(path("skipped"));
  ScriptedData first, second;
  scriptLogin();
  scriptDestinationCheck("incoming");
  scriptPassiveUpload(first, "incoming/one.txt");
  scriptPassiveUpload(second, "incoming/two");
  startLoggedIn();
  InDirectory here(dir_.path());
  ASSERT_EQ(mput("", "incoming"), 0u);
  server.verify();
  EXPECT_EQ(texts(*transferred), (Lines{"one.txt", "two"}));
  EXPECT_EQ(second.received(), "2");
}

// A source that matches nothing is no failure of the call: the status is 0 and each item adds its
// own text to the errors. The NOOP shows that MPut itself sent nothing.
TEST_F(MultiPutWire, NothingMatchedAddsTheNotFoundText) {
  writeFile("a.txt", "a");
  scriptLogin().expect("NOOP").reply("200 ok");
  startLoggedIn();
  ASSERT_EQ(mput(local("nosuch.txt") + " " + local("gone/*.txt")), 0u);
  EXPECT_EQ(ftp.NoOperation(), 0u);
  server.verify();
  EXPECT_EQ(texts(*errors), (Lines{"\"" + local("nosuch.txt") + "\" Not Found (Local)",
                                   "\"" + local("gone/*.txt") + "\" Not Found (Local)"}));
  EXPECT_EQ(commandsAfterLogin(), (Lines{"NOOP"}));
}

// The refusal comes back as an invalid second parameter, with no Error event. The client still
// sends CWD /home after the refused CWD, and no STOR is scripted.
TEST_F(MultiPutWire, AMissingRemoteDestinationFailsBeforeAnythingIsStored) {
  writeFile("a.txt", "a");
  scriptLogin();
  scriptPwd("/home");
  scriptCwd("missing", false);
  scriptCwd("/home").expect("NOOP").reply("200 ok");
  startLoggedIn();
  EXPECT_EQ(mput(local("*.txt"), "missing"), makeError(mrInvalidParam2));
  EXPECT_EQ(ftp.NoOperation(), 0u);
  server.verify();
  EXPECT_EQ(texts(*transferred), Lines{});
  EXPECT_EQ(errorEvents(), 0u);
}

TEST_F(MultiPutWire, LinksAndSpecialFilesAreNotFollowedOrRead) {
  TemporaryDirectory outside;
  writeTextFile(outside / "secret", "outside");
  fs::create_directories(path("src"));
  writeFile("src/real.txt", "real");
  fs::create_symlink(outside / "secret", path("src/link.txt"));
  fs::create_symlink(outside.path(), path("src/linkdir"));
  // Opening a FIFO for reading normally blocks until a writer appears, so a client that tried to
  // read this one would hang.
  ASSERT_EQ(::mkfifo(path("src/pipe").c_str(), 0600), 0);
  ScriptedData tree, flat;
  scriptLogin();
  scriptPassiveUpload(tree, "real.txt");
  scriptPassiveUpload(flat, "real.txt");
  startLoggedIn();
  ASSERT_EQ(mput(local("src/*")), 0u);
  EXPECT_EQ(texts(*errors), (Lines{"\"" + local("src/link.txt") + "\" Not Stored",
                                   "\"" + local("src/linkdir") + "\" Not Stored",
                                   "\"" + local("src/pipe") + "\" Not Stored"}));
  // Only errors is cleared between the two calls; transferred keeps growing, which is why real.txt
  // is expected twice at the end.
  errors->Clear();
  ASSERT_EQ(mput(local("src/*.*")), 0u);
  server.verify();
  EXPECT_EQ(texts(*errors), (Lines{"\"" + local("src/link.txt") + "\" Not Stored",
                                   "\"" + local("src/pipe") + "\" Not Stored"}))
      << "a link to a directory is passed over like any directory outside a tree";
  EXPECT_EQ(texts(*transferred), (Lines{local("src/real.txt"), local("src/real.txt")}));
  EXPECT_EQ(tree.received(), "real");
}

// A line break inside a name would end the FTP command early and turn the rest, such as "DELE y",
// into a command of its own. The names are refused locally and listed as not stored.
TEST_F(MultiPutWire, LocalNamesWithLineBreaksNeverReachTheWire) {
  fs::create_directories(path("src/sub\r\nRMD x"));
  writeFile("src/sub\r\nRMD x/a.txt", "a");
  writeFile("src/b\r\nDELE y", "b");
  scriptLogin();
  // The walk into the subdirectory has already sent PWD when its name is refused, so the return to
  // /home follows, but no CWD or MKD with that name.
  scriptPwd("/home");
  scriptCwd("/home").expect("NOOP").reply("200 ok");
  startLoggedIn();
  ASSERT_EQ(mput(local("src/*")), 0u);
  EXPECT_EQ(ftp.NoOperation(), 0u);
  server.verify();
  EXPECT_EQ(texts(*errors), (Lines{"\"" + local("src/b\r\nDELE y") + "\" Not Stored",
                                   "\"" + local("src/sub\r\nRMD x/a.txt") + "\" Not Stored"}));
  EXPECT_EQ(commandsAfterLogin(), (Lines{"PWD", "CWD /home", "NOOP"}));
}

TEST_F(MultiPutWire, AFileWithALongPathIsUploadedFromTheFile) {
  std::string directory = "src";
  // Each round adds 51 characters, a slash and 50 letters, until the path has at least 300. The
  // length comes from many short components, as file systems also limit a single name.
  while (local(directory).size() < 300)
    directory += "/" + std::string(50, 'd');
  fs::create_directories(path(directory));
  writeFile(directory + "/f.txt", "the file's content");
  ScriptedData data;
  scriptLogin();
  scriptPassiveUpload(data, "f.txt");
  startLoggedIn();
  // The trailing slash names the directory, so the file directly inside is stored under its bare
  // name.
  ASSERT_EQ(mput("\"" + local(directory) + "/\""), 0u);
  server.verify();
  EXPECT_EQ(data.received(), "the file's content");
  EXPECT_EQ(texts(*transferred), (Lines{local(directory + "/f.txt")}));
}

TEST_F(MultiPutWire, EventDrivenOperationUploadsAFileWithALongPathFromTheFile) {
  std::string directory = "src";
  while (local(directory).size() < 300)
    directory += "/" + std::string(50, 'd');
  fs::create_directories(path(directory));
  writeFile(directory + "/f.txt", "the file's content");
  ScriptedData data;
  scriptLogin();
  scriptPassiveUpload(data, "f.txt");
  startLoggedIn();
  goEventDriven();
  // MPut returns before the upload has finished, with the file already listed. The content can be
  // compared only after runUntil has seen the completion event.
  ASSERT_EQ(mput("\"" + local(directory) + "/\""), 0u);
  EXPECT_EQ(texts(*transferred), (Lines{local(directory + "/f.txt")}));
  EXPECT_EQ(texts(*errors), Lines{});
  ASSERT_TRUE(runUntil([&] {
    return std::find(log.events.begin(), log.events.end(),
                     "Progress 15 0 226 Transfer complete\r\n 0 0") != log.events.end();
  }));
  server.verify();
  EXPECT_EQ(data.received(), "the file's content");
}

TEST_F(MultiPutWire, ARefusedStoreIsReportedAndTheCallGoesOn) {
  writeFile("a.txt", "a");
  writeFile("b.txt", "b");
  ScriptedData refused, stored;
  scriptLogin();
  // The server accepts the data connection and then refuses the STOR with 553. The session goes
  // on, so b.txt gets a fresh PASV and is stored.
  server.expect("PASV")
      .reply(refused.passiveReply())
      .expect("STOR a.txt")
      .step("accept", refused.accept())
      .reply("553 Could not create file.")
      .step("close", refused.close());
  scriptPassiveUpload(stored, "b.txt");
  startLoggedIn();
  ASSERT_EQ(mput(local("*.txt")), 0u);
  server.verify();
  EXPECT_EQ(texts(*errors), (Lines{"\"" + local("a.txt") + "\" Not Stored"}));
  EXPECT_EQ(texts(*transferred), (Lines{local("b.txt")}));
  EXPECT_EQ(errorEvents(), 0u);
}

// The three rejected calls come before the NOOP in the script, which shows that bad arguments are
// caught before anything is sent. The same reference that fails as the fourth argument is accepted
// as the third.
TEST_F(MultiPutWire, CollectionsAreCheckedAndAReferencedVariantIsFollowed) {
  writeFile("a.txt", "a");
  ScriptedData data;
  scriptLogin().expect("NOOP").reply("200 ok");
  scriptPassiveUpload(data, "a.txt");
  startLoggedIn();
  EXPECT_EQ(ftp.MPut(local("a.txt"), "", Variant::missing(), Variant("errors")),
            makeError(mrInvalidParam4));
  Variant holder{ObjectPtr(transferred)};
  EXPECT_EQ(ftp.MPut(local("a.txt"), "", Variant::missing(), Variant::ref(holder)),
            makeError(mrInvalidParam4))
      << "FileErrors is taken as it is";
  EXPECT_EQ(ftp.MPut(local("a.txt"), "", Variant(int32_t{1})), makeError(mrInvalidParam3));
  EXPECT_EQ(ftp.NoOperation(), 0u);
  EXPECT_EQ(ftp.MPut(local("a.txt"), "", Variant::ref(holder)), 0u);
  server.verify();
  EXPECT_EQ(texts(*transferred), (Lines{local("a.txt")}));
}

TEST_F(MultiPutWire, AbortCommandStopsAfterTheFileInProgress) {
  // The file is large and the script never reads from the data connection, so the store is still
  // under way when the first Progress event calls AbortCommand.
  writeFile("a.bin", patternBytes(8000000));
  writeFile("b.bin", "b");
  ScriptedData data;
  scriptLogin();
  server.expect("PASV")
      .reply(data.passiveReply())
      .expect("STOR a.bin")
      .step("accept", data.accept())
      .reply("150 go")
      .expect("ABOR")
      .step("close", data.close())
      .reply("426 Transfer aborted")
      .reply("226 ABOR successful")
      .expect("NOOP")
      .reply("200 ok");
  startLoggedIn();
  stopAtFirstProgress(ftpStore, [&] { EXPECT_EQ(ftp.AbortCommand(), 0u); });
  // The abort does not turn into a failure status. a.bin is listed as not stored, while b.bin,
  // never started, appears in neither collection.
  ASSERT_EQ(mput(local("*.bin")), 0u);
  EXPECT_EQ(ftp.NoOperation(), 0u);
  server.verify();
  EXPECT_EQ(texts(*errors), (Lines{"\"" + local("a.bin") + "\" Not Stored"}));
  EXPECT_EQ(texts(*transferred), Lines{});
}

TEST_F(MultiPutWire, EventDrivenOperationOnlyStartsTheStore) {
  writeFile("a.txt", "event-driven");
  ScriptedData data;
  scriptLogin();
  scriptPassiveUpload(data, "a.txt");
  startLoggedIn();
  goEventDriven();
  ASSERT_EQ(mput(local("*.txt")), 0u);
  EXPECT_EQ(texts(*transferred), (Lines{local("a.txt")})) << "the Store has started";
  // Events must be processed for the upload to complete, so the content is checked only after the
  // final reply has been reported.
  ASSERT_TRUE(runUntil([&] {
    return std::find(log.events.begin(), log.events.end(),
                     "Progress 15 0 226 Transfer complete\r\n 0 0") != log.events.end();
  }));
  server.verify();
  EXPECT_EQ(data.received(), "event-driven");
}

} // namespace
} // namespace kivo::test
