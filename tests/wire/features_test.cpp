// FEAT, "OPTS UTF8 ON" and MLSD on the wire, in both engines: the feature steps that end a
// login with NegotiateFeatures, UTF-8 names for the session, and machine listings in Listing.
#include "support/BothEngines.h"
#include "support/ScriptedData.h"

#include <kivoftp/CodePage.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

namespace kivo::test {
namespace {

using Lines = std::vector<std::string>;

const char kFeaturesWithUtf8[] = "211-Features:\r\n"
                                 " EPSV\r\n"
                                 " MDTM\r\n"
                                 " MLST type*;size*;modify*;perm;UNIX.mode*;\r\n"
                                 " SIZE\r\n"
                                 " UTF8\r\n"
                                 "211 End\r\n";
const char kFeaturesWithoutUtf8[] = "211-Extensions supported:\r\n"
                                    " SIZE\r\n"
                                    " MDTM\r\n"
                                    "211 END\r\n";

// Restores the library-wide code page a test changed.
class CodePageGuard {
public:
  explicit CodePageGuard(const std::string& name) : previous_(codePage()) { setCodePage(name); }
  ~CodePageGuard() { setCodePage(previous_); }
  CodePageGuard(const CodePageGuard&) = delete;
  CodePageGuard& operator=(const CodePageGuard&) = delete;

private:
  std::string previous_;
};

class Features : public BothEngines {
protected:
  /// Logs in with NegotiateFeatures in the engine under test; its result.
  Status loginWithFeatures() {
    server.start();
    EXPECT_EQ(ftp.put_NegotiateFeatures(true), 0u);
    if (eventDriven()) goEventDriven();
    return perform([&] { return ftp.Login(serverHost, "u", "p", "", server.port()); });
  }

  bool feature(const std::string& name) {
    bool offered = false;
    EXPECT_EQ(ftp.HasFeature(name, &offered), 0u);
    return offered;
  }
  bool utf8Names() {
    bool on = false;
    EXPECT_EQ(ftp.get_Utf8Names(&on), 0u);
    return on;
  }
  bool anyError() const {
    return std::any_of(log.events.begin(), log.events.end(),
                       [](const std::string& e) { return e.rfind("Error ", 0) == 0; });
  }
  bool logged(int32_t command, int32_t status, const std::string& reply) const {
    const std::vector<std::string> pair = EventLog::replyPair(command, status, reply);
    return std::search(log.events.begin(), log.events.end(), pair.begin(), pair.end()) !=
           log.events.end();
  }
};

TEST_P(Features, OffIsTheDefaultAndTheLoginSendsNoFeat) {
  scriptLogin().expect("NOOP").reply("200 ok");
  bool negotiate = true;
  ASSERT_EQ(ftp.get_NegotiateFeatures(&negotiate), 0u);
  EXPECT_FALSE(negotiate);
  startInEngine();
  EXPECT_EQ(perform([&] { return ftp.NoOperation(); }), 0u);
  server.verify();
  EXPECT_EQ(commandsAfterLogin(), (Lines{"NOOP"}));
  EXPECT_FALSE(feature("SIZE"));
  EXPECT_FALSE(utf8Names());
}

// The login is over only once the feature steps are: what they learned is there when it ends.
TEST_P(Features, FeatAfterTheLoginAndOptsUtf8WhenTheServerOffersIt) {
  scriptLogin().expect("FEAT").raw(kFeaturesWithUtf8).expect("OPTS UTF8 ON");
  server.reply("200 UTF8 set to on").expect("NOOP").reply("200 ok");
  EXPECT_EQ(loginWithFeatures(), 0u);
  EXPECT_TRUE(feature("UTF8"));
  EXPECT_TRUE(feature("mlst"));
  EXPECT_TRUE(feature("EPSV"));
  EXPECT_TRUE(feature("MLSD")) << "offered with MLST";
  EXPECT_FALSE(feature("REST"));
  EXPECT_TRUE(utf8Names());
  EXPECT_TRUE(logged(ftpOptions, ftpOk, "200 UTF8 set to on\r\n"));
  EXPECT_TRUE(logged(ftpFeatures, ftpOk, kFeaturesWithUtf8));
  EXPECT_EQ(perform([&] { return ftp.NoOperation(); }), 0u);
  server.verify();
  EXPECT_EQ(server.received(), (Lines{"USER u", "PASS p", "FEAT", "OPTS UTF8 ON", "NOOP"}));
  EXPECT_FALSE(anyError());
}

TEST_P(Features, WithoutUtf8NoOptsGoesOut) {
  scriptLogin().expect("FEAT").raw(kFeaturesWithoutUtf8).expect("NOOP").reply("200 ok");
  EXPECT_EQ(loginWithFeatures(), 0u);
  EXPECT_TRUE(feature("MDTM"));
  EXPECT_FALSE(feature("UTF8"));
  EXPECT_FALSE(feature("MLSD"));
  EXPECT_FALSE(utf8Names());
  EXPECT_TRUE(logged(ftpFeatures, ftpOk, kFeaturesWithoutUtf8));
  EXPECT_EQ(perform([&] { return ftp.NoOperation(); }), 0u);
  server.verify();
  EXPECT_EQ(server.received(), (Lines{"USER u", "PASS p", "FEAT", "NOOP"}));
}

TEST_P(Features, RefusedFeatIsNoErrorAndLeavesNoFeatures) {
  scriptLogin().expect("FEAT").reply("500 FEAT not understood").expect("NOOP").reply("200 ok");
  EXPECT_EQ(loginWithFeatures(), 0u);
  EXPECT_FALSE(feature("UTF8"));
  EXPECT_FALSE(utf8Names());
  EXPECT_TRUE(logged(ftpFeatures, ftpError, "500 FEAT not understood\r\n"));
  EXPECT_FALSE(anyError());
  EXPECT_EQ(perform([&] { return ftp.NoOperation(); }), 0u);
  server.verify();
}

// RFC 2640: a server that offers UTF8 names its files so; one that refuses the OPTS (as
// pyftpdlib does) needs none.
TEST_P(Features, RefusedOptsIsNoErrorAndNamesStayUtf8) {
  scriptLogin().expect("FEAT").raw(kFeaturesWithUtf8).expect("OPTS UTF8 ON");
  server.reply("501 Invalid OPTS").expect("NOOP").reply("200 ok");
  EXPECT_EQ(loginWithFeatures(), 0u);
  EXPECT_TRUE(feature("UTF8"));
  EXPECT_TRUE(utf8Names());
  EXPECT_TRUE(logged(ftpOptions, ftpError, "501 Invalid OPTS\r\n"));
  EXPECT_FALSE(anyError());
  EXPECT_EQ(perform([&] { return ftp.NoOperation(); }), 0u);
  server.verify();
}

// In a Latin-1 process the names of a UTF8 session go in UTF-8 both ways, and the next login
// to a server without UTF8 goes back to Latin-1.
TEST_P(Features, Utf8NamesUntilTheNextLogin) {
  const CodePageGuard latin1("ISO-8859-1");
  scriptLogin().expect("FEAT").raw(kFeaturesWithUtf8).expect("OPTS UTF8 ON").reply("200 ok");
  server
      .expect("MKD Gr\xC3\xBC\xC3\x9F"
              "e")
      .reply("257 \"/Gr\xC3\xBC\xC3\x9F"
             "e\" created");
  server.expect("PWD").reply("257 \"/\xC3\xA9t\xC3\xA9\" is current");
  server.acceptNext().reply("220 again").expect("USER u").reply("331 pw").expect("PASS p");
  server.reply("230 in").expect("FEAT").raw(kFeaturesWithoutUtf8);
  server
      .expect("MKD Gr\xFC\xDF"
              "e")
      .reply("257 made");
  EXPECT_EQ(loginWithFeatures(), 0u);
  EXPECT_EQ(perform([&] { return ftp.MakeDirectory("Grüße"); }), 0u);
  std::string directory;
  ASSERT_EQ(ftp.get_Directory(&directory), 0u);
  EXPECT_EQ(directory, "/été");
  EXPECT_EQ(perform([&] { return ftp.Login(serverHost, "u", "p", "", server.port()); }), 0u);
  EXPECT_FALSE(utf8Names());
  EXPECT_EQ(perform([&] { return ftp.MakeDirectory("Grüße"); }), 0u);
  server.verify();
}

// The UTF-8 names of one session are that session's: a second session on the same thread, whose
// server does not offer UTF8, sends its names in the library's code page, also when it is called
// from inside an event of the first.
TEST_P(Features, Utf8NamesStayWithTheirSession) {
  const CodePageGuard latin1("ISO-8859-1");
  scriptLogin().expect("FEAT").raw(kFeaturesWithUtf8).expect("OPTS UTF8 ON").reply("200 ok");
  server.expect("NOOP").reply("200 ok");
  ScriptedServer otherServer;
  otherServer.reply("220 ready").expect("USER u").reply("331 pw").expect("PASS p").reply("230 in");
  otherServer.expect("DELE \xE9").reply("250 gone").expect("DELE \xE9").reply("250 gone");
  otherServer.start();
  Ftp other;
  ASSERT_EQ(other.Login(serverHost, "u", "p", "", otherServer.port()), 0u);
  if (eventDriven()) {
    ASSERT_EQ(other.put_TimeOut(0), 0u);
  }
  const auto otherIdle = [&] {
    bool busy = true;
    other.get_Busy(&busy);
    return !busy;
  };
  EXPECT_EQ(loginWithFeatures(), 0u);
  ASSERT_TRUE(utf8Names());

  EXPECT_EQ(other.Delete("\xC3\xA9"), 0u);
  EXPECT_TRUE(runUntil(otherIdle));
  Status fromHandler = makeError(mrError);
  log.onProgress = [&](int32_t command, int32_t) {
    if (command == ftpNoOperation) fromHandler = other.Delete("\xC3\xA9");
  };
  EXPECT_EQ(perform([&] { return ftp.NoOperation(); }), 0u);
  log.onProgress = nullptr;
  EXPECT_EQ(fromHandler, 0u);
  EXPECT_TRUE(runUntil(otherIdle));
  otherServer.verify();
  server.verify();
}

TEST_P(Features, LogoutForgetsTheFeatures) {
  scriptLogin().expect("FEAT").raw(kFeaturesWithUtf8).expect("OPTS UTF8 ON").reply("200 ok");
  server.expect("QUIT").reply("221 bye").close();
  EXPECT_EQ(loginWithFeatures(), 0u);
  EXPECT_TRUE(utf8Names());
  EXPECT_EQ(ftp.Logout(), 0u);
  EXPECT_TRUE(runUntil([&] { return idle(); }));
  EXPECT_FALSE(utf8Names());
  EXPECT_FALSE(feature("UTF8"));
  server.verify();
}

// The UNIX facts a server offers but does not show by default are asked for with OPTS MLST
// (after OPTS UTF8 ON), together with the facts it shows; a refusal is no error.
struct MachineFactsCase {
  std::string name;
  std::string features;
  Lines exchange; ///< what follows FEAT: each command and its reply, in turn
};

const std::vector<MachineFactsCase>& machineFactsCases() {
  static const std::vector<MachineFactsCase> all = {
      {"hidden UNIX facts are asked for",
       " MLST type*;perm;size*;modify*;unique*;unix.mode;unix.uid;unix.gid;\r\n",
       {"OPTS MLST type;size;modify;unique;unix.mode;unix.uid;unix.gid;",
        "200 MLST OPTS type;size;modify;unique;unix.mode;unix.uid;unix.gid;"}},
      {"after OPTS UTF8 ON",
       " UTF8\r\n MLST type*;size*;UNIX.mode;UNIX.owner;UNIX.group*;\r\n",
       {"OPTS UTF8 ON", "200 ok", "OPTS MLST type;size;UNIX.mode;UNIX.owner;UNIX.group;",
        "200 MLST OPTS"}},
      {"a refusal is no error",
       " MLST type*;size*;UNIX.mode;\r\n",
       {"OPTS MLST type;size;UNIX.mode;", "501 Invalid MLST facts"}},
      {"facts shown already ask nothing", " MLST type*;size*;UNIX.mode*;UNIX.owner*;perm;\r\n", {}},
      {"no UNIX facts ask nothing", " MLST type*;size*;perm;media-type;\r\n", {}},
  };
  return all;
}

using MachineFacts = Features;

TEST_P(MachineFacts, HiddenUnixFactsAreAskedFor) {
  for (const MachineFactsCase& c : machineFactsCases()) {
    SCOPED_TRACE(c.name);
    ScriptedServer other;
    other.reply("220 ready").expect("USER u").reply("331 pw").expect("PASS p").reply("230 in");
    other.expect("FEAT").raw("211-Features:\r\n" + c.features + "211 End\r\n");
    for (size_t i = 0; i + 1 < c.exchange.size(); i += 2)
      other.expect(c.exchange[i]).reply(c.exchange[i + 1]);
    other.expect("NOOP").reply("200 ok");
    other.start();
    ASSERT_EQ(ftp.put_TimeOut(30000), 0u);
    ASSERT_EQ(ftp.put_NegotiateFeatures(true), 0u);
    if (eventDriven()) {
      ASSERT_EQ(ftp.put_TimeOut(0), 0u);
    }
    EXPECT_EQ(perform([&] { return ftp.Login(serverHost, "u", "p", "", other.port()); }), 0u);
    EXPECT_EQ(perform([&] { return ftp.NoOperation(); }), 0u);
    other.verify();
    Lines expected = {"USER u", "PASS p", "FEAT"};
    for (size_t i = 0; i + 1 < c.exchange.size(); i += 2)
      expected.push_back(c.exchange[i]);
    expected.push_back("NOOP");
    EXPECT_EQ(other.received(), expected);
    EXPECT_FALSE(anyError());
    ftp.Abort();
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, MachineFacts,
                         testing::Values(Engine::Blocking, Engine::EventDriven), engineName);

const char kMachineListing[] = "type=cdir;modify=20240101000000;perm=flcdmpe; /pub\r\n"
                               "type=pdir;modify=20240101000000;perm=flcdmpe; ..\r\n"
                               "type=file;size=3000000000;modify=20231231235959.5;UNIX.mode=0644;"
                               "unique=a1; my file; v2.txt\r\n"
                               "Type=DIR;Modify=20240102030405;perm=el; sub dir\r\n"
                               "type=OS.unix=symlink;size=7;modify=20240103000000; link\r\n"
                               "size=10;x.custom=whatever;type=file; odd\r\n"
                               "no facts and no space\r\n";

struct EntryExpectation {
  std::string name;
  std::string type;
  int64_t size;
  std::string timeStamp;
  int32_t permissions;
};

std::vector<EntryExpectation> entriesOf(ListEntries& listing) {
  std::vector<EntryExpectation> found;
  int32_t count = 0;
  listing.get_Count(&count);
  for (int32_t i = 1; i <= count; ++i) {
    std::shared_ptr<ListEntry> entry;
    if (listing.Item(Variant(i), &entry) != 0) break;
    EntryExpectation e;
    int32_t low = 0, high = 0;
    entry->get_Name(&e.name);
    entry->get_Type(&e.type);
    entry->get_Size(&low);
    entry->get_SizeHigh(&high);
    e.size = static_cast<int64_t>(high) * (int64_t{1} << 31) + low;
    entry->get_TimeStamp(&e.timeStamp);
    entry->get_Permissions(&e.permissions);
    found.push_back(e);
  }
  return found;
}

bool operator==(const EntryExpectation& a, const EntryExpectation& b) {
  return a.name == b.name && a.type == b.type && a.size == b.size && a.timeStamp == b.timeStamp &&
         a.permissions == b.permissions;
}

void PrintTo(const EntryExpectation& e, std::ostream* out) {
  *out << "{" << e.name << ", " << e.type << ", " << e.size << ", " << e.timeStamp << ", "
       << e.permissions << "}";
}

// RFC 3659 facts: names and the type values in any case, the cdir and pdir entries left out,
// an unknown fact passed over, a name with blanks and ";" kept whole, a line without facts
// and space making no entry; the text stays as the server sent it.
TEST_P(Features, MachineListFillsListingFromTheFacts) {
  ScriptedData data;
  scriptLogin().expect("PASV").reply(data.passiveReply()).expect("MLSD pub");
  server.step("accept", data.accept()).reply("150 listing");
  server.step("send", data.send(kMachineListing)).step("close", data.close());
  server.reply("226 done");
  startInEngine();
  EXPECT_EQ(perform([&] { return ftp.MachineList("pub"); }), 0u);
  server.verify();
  std::shared_ptr<ListEntries> listing;
  ASSERT_EQ(ftp.get_Listing(&listing), 0u);
  EXPECT_EQ(entriesOf(*listing),
            (std::vector<EntryExpectation>{
                {"my file; v2.txt", "-", 3000000000, "2023-12-31 23:59:59.5", 644},
                {"sub dir", "d", 0, "2024-01-02 03:04:05", 0},
                {"link", "l", 7, "2024-01-03 00:00:00", 0},
                {"odd", "-", 10, "", 0},
            }));
  std::string text;
  ASSERT_EQ(listing->get_Text(&text), 0u);
  EXPECT_EQ(text, kMachineListing);
  EXPECT_TRUE(logged(ftpMachineList, ftpOk, "226 done\r\n"));
}

TEST_P(Features, MachineListNamesInUtf8ForAUtf8Session) {
  const CodePageGuard latin1("ISO-8859-1");
  ScriptedData data;
  scriptLogin().expect("FEAT").raw(kFeaturesWithUtf8).expect("OPTS UTF8 ON").reply("200 ok");
  server.expect("PASV").reply(data.passiveReply()).expect("MLSD");
  server.step("accept", data.accept()).reply("150 listing");
  server
      .step("send", data.send("type=file;size=1; Gr\xC3\xBC\xC3\x9F"
                              "e.txt\r\n"))
      .step("close", data.close());
  server.reply("226 done");
  EXPECT_EQ(loginWithFeatures(), 0u);
  EXPECT_EQ(perform([&] { return ftp.MachineList(); }), 0u);
  server.verify();
  std::shared_ptr<ListEntries> listing;
  ASSERT_EQ(ftp.get_Listing(&listing), 0u);
  const std::vector<EntryExpectation> entries = entriesOf(*listing);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "Grüße.txt");
}

TEST_P(Features, RefusedMlsdFailsWithTheServersText) {
  ScriptedData data;
  scriptLogin().expect("PASV").reply(data.passiveReply());
  server.expect("MLSD").reply("500 Unknown command MLSD").expect("NOOP").reply("200 ok");
  startInEngine();
  EXPECT_EQ(perform([&] { return ftp.MachineList(); }), makeError(mrProtocol));
  EXPECT_TRUE(logged(ftpMachineList, ftpError, "500 Unknown command MLSD\r\n"));
  EXPECT_EQ(perform([&] { return ftp.NoOperation(); }), 0u);
  server.verify();
}

INSTANTIATE_TEST_SUITE_P(Engines, Features, testing::Values(Engine::Blocking, Engine::EventDriven),
                         engineName);

} // namespace
} // namespace kivo::test
