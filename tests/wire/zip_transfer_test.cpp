// Zip mode on the wire (Type ftpZip): a download of a ".zip" name lands in a private temporary
// archive and is extracted, a download that is no archive is aborted and rejected with its two
// texts, hostile archives write nothing, and an upload packs its source into an archive stored
// under a ".zip" name, ALLO carrying the archive's size.
#include "support/BothEngines.h"
#include "support/FakeChannel.h"
#include "support/ZipTrees.h"
#include "transport/zip/ZipComponent.h"

#include <kivoftp/Diagnostics.h>

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kivo::test {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

/// The temporary archives below root.
std::vector<fs::path> tempArchives(const std::string& root) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (entry.path().filename() == "temp.zip") found.push_back(entry.path());
  return found;
}

/// The entries of an archive holding tree (folders as folder entries).
std::vector<RawEntry> entriesOf(const Tree& tree) {
  std::vector<RawEntry> entries;
  for (const auto& [name, content] : tree) {
    RawEntry entry{name, content};
    if (name.back() == '/') entry.unixMode = S_IFDIR | 0755;
    entries.push_back(entry);
  }
  return entries;
}

const Tree& sampleTree() {
  static const Tree tree = {{"docs/", ""},
                            {"docs/a.txt", "alpha\n"},
                            {"docs/deep/", ""},
                            {"docs/deep/b.bin", patternBytes(70000, 4)},
                            {"top.txt", "top"}};
  return tree;
}

/// Bytes that are no zip archive.
std::string notAnArchive(size_t size) {
  return "This is no archive." + patternBytes(size, 9);
}

class ZipWire : public BothEngines {
protected:
  void SetUp() override {
    BothEngines::SetUp();
    fs::create_directories(path("tmp"));
    fs::create_directories(path("here"));
    tmpdir_.emplace(path("tmp"));
  }
  void TearDown() override { tmpdir_.reset(); }

  std::string archiveOf(const Tree& tree) {
    return rawArchiveBytes(path("made.zip"), entriesOf(tree));
  }
  /// The binary download of name (SIZE, PASV, RETR, the bytes, 226) after "TYPE I".
  ScriptedServer& scriptTypedDownload(ScriptedData& data, const std::string& name,
                                      const std::string& bytes) {
    server.expect("TYPE I").reply("200 Type set to I");
    return scriptPassiveDownload(data, name, bytes, "213 " + std::to_string(bytes.size()));
  }
  /// What an upload's bytes hold as an archive.
  Tree uploaded(const ScriptedData& data) {
    writeFile("uploaded.zip", data.received());
    return archiveContents(path("uploaded.zip"));
  }

  Status retrieve(const std::string& name, Variant* result = nullptr) {
    return perform([&] { return ftp.Retrieve(name, result); });
  }
  Status store(const std::string& name, const Variant& data = Variant::missing()) {
    return perform([&] { return ftp.Store(name, data); });
  }
  std::string recordedError() const {
    ErrorInfo info;
    return GetErrorInfo(&info) ? info.description : std::string();
  }
  std::vector<std::string> errorEvents() const {
    std::vector<std::string> errors;
    for (const std::string& event : log.events)
      if (event.rfind("Error ", 0) == 0) errors.push_back(event);
    return errors;
  }

  std::optional<TmpdirScope> tmpdir_;
};

TEST_P(ZipWire, ADownloadIsExtractedIntoTheCurrentDirectory) {
  ScriptedData data;
  scriptLogin();
  scriptTypedDownload(data, "backup.zip", archiveOf(sampleTree()));
  startInEngine();
  ASSERT_EQ(ftp.put_Type(ftpZip), 0u);
  InDirectory here(path("here"));
  std::vector<fs::path> whileFlowing;
  Tree atCompletion;
  log.onProgress = [&](int32_t cmd, int32_t status) {
    if (cmd == ftpRetrieve && status == ftpInProgress) whileFlowing = tempArchives(path("tmp"));
    if (cmd == ftpRetrieve && status == ftpOk) atCompletion = readTree(path("here"));
  };
  EXPECT_EQ(retrieve("backup.zip"), 0u);
  server.verify();
  EXPECT_EQ(commandsAfterLogin(), (Lines{"TYPE I", "SIZE backup.zip", "PASV", "RETR backup.zip"}));
  ASSERT_EQ(whileFlowing.size(), 1u) << "the download goes to one temp.zip";
  EXPECT_EQ(whileFlowing[0].parent_path().parent_path(), fs::path(path("tmp")))
      << "in a folder of its own in TMPDIR";
  EXPECT_EQ(readTree(path("here")), sampleTree());
  EXPECT_EQ(atCompletion, sampleTree()) << "extracted before the completion is reported";
  EXPECT_TRUE(fs::is_empty(path("tmp"))) << "the temporary archive goes with the transfer";
}

TEST_P(ZipWire, AStringResultNamesTheExtractionDirectory) {
  const Tree one = {{"one.txt", "1"}};
  const Tree two = {{"two.txt", "2"}};
  const Tree three = {{"three.txt", "3"}};
  ScriptedData first, second, third, fourth;
  scriptLogin();
  scriptTypedDownload(first, "a.zip", archiveOf(one));
  scriptPassiveDownload(second, "b.zip", archiveOf(two), "213 1");
  scriptPassiveDownload(third, "c.zip", archiveOf(three), "213 1");
  scriptPassiveDownload(fourth, "d.zip", archiveOf(one), "213 1");
  startInEngine();
  ASSERT_EQ(ftp.put_Type(ftpZip), 0u);
  InDirectory here(path("here"));
  Variant direct(path("out/direct"));
  EXPECT_EQ(retrieve("a.zip", &direct), 0u);
  std::string byReference = path("out/byReference");
  Variant toText = Variant::ref(byReference);
  EXPECT_EQ(retrieve("b.zip", &toText), 0u);
  Variant holder(path("out/throughAVariant"));
  Variant toHolder = Variant::ref(holder);
  EXPECT_EQ(retrieve("c.zip", &toHolder), 0u);
  std::string empty;
  Variant toEmpty = Variant::ref(empty);
  EXPECT_EQ(retrieve("d.zip", &toEmpty), 0u) << "an empty text is the current directory";
  server.verify();
  EXPECT_EQ(readTree(path("out/direct")), one);
  EXPECT_EQ(readTree(path("out/byReference")), two);
  EXPECT_EQ(readTree(path("out/throughAVariant")), three);
  EXPECT_EQ(readTree(path("here")), one);
}

TEST_P(ZipWire, ResultsOfOtherKindsFailBeforeAnythingIsSent) {
  scriptLogin().expect("NOOP").reply("200 ok");
  startInEngine();
  ASSERT_EQ(ftp.put_Type(ftpZip), 0u);
  Variant bytes(ByteArray{1, 2});
  EXPECT_EQ(retrieve("a.zip", &bytes), makeError(mrInvalidParam2));
  Variant number(int32_t{7});
  EXPECT_EQ(retrieve("a.zip", &number), makeError(mrInvalidParam2));
  Variant discard = Variant::refNull();
  EXPECT_EQ(retrieve("a.zip", &discard), makeError(mrInvalidParam2));
  EXPECT_EQ(perform([&] { return ftp.NoOperation(); }), 0u);
  server.verify();
  EXPECT_EQ(commandsAfterLogin(), (Lines{"NOOP"}));
  EXPECT_TRUE(fs::is_empty(path("tmp")));
}

TEST_P(ZipWire, OtherNamesAreOrdinaryBinaryDownloads) {
  const std::string archive = archiveOf(sampleTree());
  ScriptedData first, second;
  scriptLogin();
  scriptTypedDownload(first, "notes.txt", "plain notes");
  scriptPassiveDownload(second, "SHOUT.ZIP", archive, "213 1");
  startInEngine();
  ASSERT_EQ(ftp.put_Type(ftpZip), 0u);
  InDirectory here(path("here"));
  EXPECT_EQ(retrieve("notes.txt"), 0u);
  EXPECT_EQ(retrieve("SHOUT.ZIP"), 0u) << "the suffix is matched in its exact case";
  server.verify();
  EXPECT_EQ(readTree(path("here")), (Tree{{"notes.txt", "plain notes"}, {"SHOUT.ZIP", archive}}));
}

TEST_P(ZipWire, ADownloadThatIsNoArchiveIsAbortedAndRejectedWithTheTwoTexts) {
  ScriptedData data;
  scriptLogin().expect("TYPE I").reply("200 ok");
  server.expect("SIZE fake.zip").reply("213 4000000").expect("PASV").reply(data.passiveReply());
  server.expect("RETR fake.zip").step("accept", data.accept()).reply("150 go");
  server.step("send", data.sendUntilClosed(notAnArchive(4000000))).expect("ABOR");
  server.step("close", data.close()).reply("426 Transfer aborted").reply("226 ABOR successful");
  server.expect("NOOP").reply("200 ok");
  startInEngine();
  ASSERT_EQ(ftp.put_Type(ftpZip), 0u);
  Variant target(path("out"));
  EXPECT_EQ(retrieve("fake.zip", &target), makeError(zipError));
  EXPECT_EQ(recordedError(), "File is not a valid Zip archive");
  const std::vector<std::string> errors = errorEvents();
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors.front(), "Error 14001 File is not a valid Zip Archive");
  // A blocking Retrieve reports its result once more; event-driven, the check's event tells.
  EXPECT_EQ(errors.size(), eventDriven() ? 1u : 2u);
  EXPECT_EQ(perform([&] { return ftp.NoOperation(); }), 0u) << "both final replies were read";
  server.verify();
  EXPECT_FALSE(fs::exists(path("out")));
  EXPECT_TRUE(fs::is_empty(path("tmp")));
}

TEST_P(ZipWire, DownloadsShorterThanTheSignatureAreRejectedWhenTheyEnd) {
  ScriptedData first, second;
  scriptLogin();
  scriptTypedDownload(first, "three.zip", std::string("PK\x03", 3));
  scriptPassiveDownload(second, "empty.zip", "", "213 0");
  startInEngine();
  ASSERT_EQ(ftp.put_Type(ftpZip), 0u);
  Variant target(path("out"));
  EXPECT_EQ(retrieve("three.zip", &target), makeError(zipError));
  EXPECT_EQ(retrieve("empty.zip", &target), makeError(zipError));
  server.verify();
  EXPECT_EQ(errorsWithCode(zipError), eventDriven() ? 2u : 4u);
  EXPECT_FALSE(fs::exists(path("out")));
  EXPECT_TRUE(fs::is_empty(path("tmp")));
}

// Read a byte at a time, the signature arrives over four reads; the bytes held meanwhile are
// written in order.
TEST_P(ZipWire, ASignatureSplitOverReadsIsRecognised) {
  const Tree tree = {{"split.txt", "over several reads"}};
  ScriptedData data;
  scriptLogin();
  scriptTypedDownload(data, "split.zip", archiveOf(tree));
  startInEngine();
  ASSERT_EQ(ftp.put_Type(ftpZip), 0u);
  ChannelFaultScope byteByByte([](int) {
    ChannelFaults faults;
    faults.maxReadBytes = 1;
    return faults;
  });
  Variant target(path("out"));
  EXPECT_EQ(retrieve("split.zip", &target), 0u);
  server.verify();
  EXPECT_EQ(readTree(path("out")), tree);
}

TEST_P(ZipWire, AnUploadPacksTheFileTheRemoteNameNamesAndAllocatesTheArchive) {
  writeFile("here/report.txt", "quarterly figures");
  ScriptedData data;
  std::string allocation;
  scriptLogin().step("ALLO", [&allocation](ScriptContext& context) -> std::string {
    if (!context.readLine(&allocation, std::chrono::seconds(5))) return "no ALLO";
    if (allocation.rfind("ALLO ", 0) != 0) return "ALLO expected, not " + allocation;
    return context.sendAll("200 ALLO ok\r\n") ? "" : "the client is gone";
  });
  server.expect("TYPE I").reply("200 ok");
  scriptPassiveUpload(data, "report.txt.zip");
  startInEngine();
  ASSERT_EQ(ftp.put_Type(ftpZip), 0u);
  ASSERT_EQ(ftp.put_Allocate(true), 0u);
  InDirectory here(path("here"));
  EXPECT_EQ(store("report.txt"), 0u);
  server.verify();
  EXPECT_EQ(uploaded(data), (Tree{{"report.txt", "quarterly figures"}}));
  EXPECT_EQ(allocation, "ALLO " + std::to_string(data.received().size()));
  EXPECT_TRUE(fs::is_empty(path("tmp")));
}

TEST_P(ZipWire, UploadsOfATreeAndOfBytesAndTheZipSuffixOnce) {
  writeTree(path("tree"), sampleTree());
  const std::string bytes = patternBytes(30000, 2);
  ScriptedData first, second;
  scriptLogin().expect("TYPE I").reply("200 ok");
  scriptPassiveUpload(first, "archive.zip");
  scriptPassiveUpload(second, "blob.zip");
  startInEngine();
  ASSERT_EQ(ftp.put_Type(ftpZip), 0u);
  EXPECT_EQ(store("archive.zip", Variant(path("tree"))), 0u);
  EXPECT_EQ(store("blob", Variant(ByteArray(bytes.begin(), bytes.end()))), 0u);
  server.verify();
  Tree expected;
  for (const auto& [name, content] : sampleTree())
    expected["tree/" + name] = content;
  expected["tree/"] = "";
  EXPECT_EQ(uploaded(first), expected);
  EXPECT_EQ(uploaded(second), (Tree{{"data", bytes}}));
}

// As MPut, a zipped upload of a tree sends only what lies inside it: links are left out,
// whether they lead to a file inside, a file outside or a folder.
TEST_P(ZipWire, AnUploadOfATreeLeavesItsSymbolicLinksOut) {
  writeTree(path("tree"), sampleTree());
  writeFile("outside.txt", "not in the tree");
  fs::create_symlink(path("outside.txt"), path("tree/out"));
  fs::create_symlink("top.txt", path("tree/again.txt"));
  fs::create_symlink("docs", path("tree/folder"));
  ScriptedData data;
  scriptLogin().expect("TYPE I").reply("200 ok");
  scriptPassiveUpload(data, "tree.zip");
  startInEngine();
  ASSERT_EQ(ftp.put_Type(ftpZip), 0u);
  EXPECT_EQ(store("tree.zip", Variant(path("tree"))), 0u);
  server.verify();
  Tree expected;
  for (const auto& [name, content] : sampleTree())
    expected["tree/" + name] = content;
  expected["tree/"] = "";
  EXPECT_EQ(uploaded(data), expected);
}

TEST_P(ZipWire, ASourceThatCannotBePackedFailsWithItsReasonAndSendsNothing) {
  scriptLogin().expect("NOOP").reply("200 ok");
  startInEngine();
  ASSERT_EQ(ftp.put_Type(ftpZip), 0u);
  InDirectory here(path("here"));
  const Status status = store("missing.txt");
  EXPECT_TRUE(failed(status));
  const std::vector<std::string> errors = errorEvents();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors.front().find("missing.txt"), std::string::npos) << errors.front();
  EXPECT_EQ(perform([&] { return ftp.NoOperation(); }), 0u);
  server.verify();
  EXPECT_EQ(commandsAfterLogin(), (Lines{"NOOP"}));
  EXPECT_TRUE(fs::is_empty(path("tmp")));
}

INSTANTIATE_TEST_SUITE_P(Engines, ZipWire, testing::Values(Engine::Blocking, Engine::EventDriven),
                         engineName);

struct HostileCase {
  const char* label;
  std::vector<RawEntry> entries;
  int64_t maxExtractSize = 0;
};

class ZipHostile : public TransferWire, public testing::WithParamInterface<HostileCase> {};

// The extraction goes to out/inner; nothing may appear anywhere in the test's directory.
TEST_P(ZipHostile, IsRefusedWithNothingWritten) {
  std::vector<RawEntry> entries = {{"first.txt", "harmless"}};
  entries.insert(entries.end(), GetParam().entries.begin(), GetParam().entries.end());
  entries.push_back({"last.txt", "harmless"});
  ASSERT_TRUE(writeRawArchive(path("hostile.zip"), entries));
  const std::string bytes = readFile("hostile.zip");
  fs::create_directories(path("tmp"));
  TmpdirScope tmpdir(path("tmp"));
  ScriptedData data;
  scriptLogin().expect("TYPE I").reply("200 ok");
  scriptPassiveDownload(data, "hostile.zip", bytes, "213 " + std::to_string(bytes.size()));
  startLoggedIn();
  ASSERT_EQ(ftp.put_Type(ftpZip), 0u);
  ASSERT_EQ(ftp.put_MaxExtractSize(GetParam().maxExtractSize), 0u);
  const Tree before = readTree(dir_.path());
  Variant target(path("out/inner"));
  EXPECT_EQ(ftp.Retrieve("hostile.zip", &target), makeError(zipError));
  server.verify();
  EXPECT_EQ(readTree(dir_.path()), before);
  ASSERT_FALSE(log.events.empty());
  EXPECT_EQ(log.events.back().rfind("Error 14001 ", 0), 0u) << log.events.back();
}

INSTANTIATE_TEST_SUITE_P(
    Archives, ZipHostile,
    testing::Values(HostileCase{"parentFolder", {{"../escaped.txt", "evil"}}},
                    HostileCase{"deeperParent", {{"a/../../../escaped.txt", "evil"}}},
                    HostileCase{"absolute", {{"/tmp/kivoftp-zip-wire-absolute.txt", "evil"}}},
                    HostileCase{"linkThenWriteThroughIt",
                                {{"link", "../..", S_IFLNK | 0777}, {"link/escaped.txt", "evil"}}},
                    HostileCase{
                        "declaredSizeOverTheBound", {{"big.txt", std::string(5000, 'z')}}, 1000}),
    [](const auto& info) { return std::string(info.param.label); });

/// Makes the zip component unavailable and records the diagnostics for its lifetime.
class WithoutZipComponent {
public:
  WithoutZipComponent() {
    transport::setZipComponentAvailable(false);
    setDiagnosticHandler([this](const std::string& caption, const std::string& text) {
      shown.push_back(caption + " | " + text);
    });
  }
  ~WithoutZipComponent() {
    setDiagnosticHandler(nullptr);
    transport::setZipComponentAvailable(true);
  }
  WithoutZipComponent(const WithoutZipComponent&) = delete;
  WithoutZipComponent& operator=(const WithoutZipComponent&) = delete;

  std::vector<std::string> shown;
};

class ZipUnavailable : public TransferWire {};

TEST_F(ZipUnavailable, TypeBecomesZipAfterTheDiagnosticAndZipTransfersFail) {
  ScriptedData data;
  scriptLogin().expect("NOOP").reply("200 ok").expect("TYPE I").reply("200 ok");
  scriptPassiveDownload(data, "plain.txt", "still binary", "213 12");
  startLoggedIn();
  WithoutZipComponent missing;
  EXPECT_EQ(ftp.put_Type(ftpZip), 0u);
  EXPECT_EQ(missing.shown, (Lines{"Marlet Fatal Error | KivoZip.dll not registered on System"}));
  int32_t type = -1;
  ASSERT_EQ(ftp.get_Type(&type), 0u);
  EXPECT_EQ(type, ftpZip);
  EXPECT_EQ(ftp.Retrieve("x.zip"), makeError(zipError));
  EXPECT_EQ(ftp.Store("y", Variant(ByteArray{1})), makeError(zipError));
  EXPECT_EQ(ftp.NoOperation(), 0u);
  Variant target(path("plain.txt"));
  EXPECT_EQ(ftp.Retrieve("plain.txt", &target), 0u);
  server.verify();
  EXPECT_EQ(readFile("plain.txt"), "still binary");
}

TEST_F(ZipUnavailable, TheDefaultDiagnosticGoesToStandardError) {
  transport::setZipComponentAvailable(false);
  testing::internal::CaptureStderr();
  ftp.put_Type(ftpZip);
  const std::string written = testing::internal::GetCapturedStderr();
  transport::setZipComponentAvailable(true);
  EXPECT_EQ(written, "Marlet Fatal Error: KivoZip.dll not registered on System\n");
  ASSERT_EQ(ftp.put_Type(ftpZip), 0u);
  EXPECT_EQ(ftp.Retrieve("x.zip"), makeError(mrNotConnected))
      << "a later put makes the component; the transfer then fails only for want of a server";
}

} // namespace
} // namespace kivo::test
