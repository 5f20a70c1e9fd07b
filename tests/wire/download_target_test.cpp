// A download to a named local file is written beside it and takes its name only on success:
// a refused or failed download leaves an existing file as it was and nothing beside it; a
// restarted one goes on in the file itself; a link in the file's place is replaced, never
// written through. In both engines.
#include "support/BothEngines.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace kivo::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPrecious = "precious, and longer than what the server sends\n";

struct TargetCase {
  const char* name;
  /// The server's side after "RETR f.bin" (and the data connection accepted).
  std::function<void(ScriptedServer&, ScriptedData&)> script;
  /// The size the server announces; the restart offset of the Retrieve (0: none).
  int size;
  int32_t marker;
  /// The download succeeds; the file then holds expected.
  bool succeeds;
  std::string expected;
};

const std::string kNew = patternBytes(3000, 2);

const TargetCase kTargetCases[] = {
    {"Refused",
     [](ScriptedServer& s, ScriptedData& d) {
       s.reply("550 Permission denied").step("client closes", d.awaitClientClose());
     },
     3000, 0, false, kPrecious},
    {"ShortOfTheAnnouncedSize",
     [](ScriptedServer& s, ScriptedData& d) {
       s.reply("150 go").step("send", d.send(kNew.substr(0, 1000))).step("close", d.close());
       s.reply("226 Transfer complete");
     },
     3000, 0, false, kPrecious},
    {"ControlConnectionLostMidway",
     [](ScriptedServer& s, ScriptedData& d) {
       s.reply("150 go").step("send", d.send(kNew.substr(0, 1000))).close();
     },
     3000, 0, false, kPrecious},
    {"StalledMidway",
     [](ScriptedServer& s, ScriptedData& d) {
       s.reply("150 go").step("send", d.send(kNew.substr(0, 1000))).expect("QUIT");
     },
     3000, 0, false, kPrecious},
    {"Complete",
     [](ScriptedServer& s, ScriptedData& d) {
       s.reply("150 go").step("send", d.send(kNew)).step("close", d.close());
       s.reply("226 Transfer complete");
     },
     3000, 0, true, kNew},
    {"CompleteAndEmpty",
     [](ScriptedServer& s, ScriptedData& d) {
       s.reply("150 go").step("close", d.close()).reply("226 Transfer complete");
     },
     0, 0, true, ""},
    {"RestartedGoesOnInTheFile",
     [](ScriptedServer& s, ScriptedData& d) {
       s.reply("150 go").step("send", d.send(kNew.substr(8))).step("close", d.close());
       s.reply("226 Transfer complete");
     },
     3000, 8, true, std::string(kPrecious).substr(0, 8) + kNew.substr(8)},
};

class DownloadTarget : public EnginesAnd<TargetCase> {
protected:
  /// The names in the scratch directory.
  std::vector<std::string> names() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(dir_.path()))
      found.push_back(entry.path().filename().string());
    std::sort(found.begin(), found.end());
    return found;
  }

  /// SIZE, PASV, REST when restarted, RETR, the data connection accepted, then the case's own
  /// steps.
  void scriptDownload(ScriptedData& data) {
    const TargetCase& c = caseUnderTest();
    server.expect("SIZE f.bin").reply("213 " + std::to_string(c.size)).expect("PASV");
    server.reply(data.passiveReply());
    if (c.marker > 0) server.expect("REST " + std::to_string(c.marker)).reply("350 ok");
    server.expect("RETR f.bin").step("accept", data.accept());
    c.script(server, data);
  }
};

TEST_P(DownloadTarget, ReplacesTheFileOnlyOnSuccess) {
  const TargetCase& c = caseUnderTest();
  ScriptedData data;
  scriptLogin().expect("TYPE I").reply("200 binary");
  scriptDownload(data);
  startInEngine();
  waitAtMost(500);
  ASSERT_EQ(ftp.put_Type(ftpImage), 0u);
  writeFile("f.bin", kPrecious);
  const Status status = perform([&] {
    Variant target(path("f.bin"));
    return ftp.Retrieve("f.bin", &target, c.marker);
  });
  server.verify();
  EXPECT_EQ(failed(status), !c.succeeds) << status;
  EXPECT_TRUE(sameBytes(readFile("f.bin"), c.expected));
  EXPECT_EQ(names(), std::vector<std::string>{"f.bin"}) << "nothing is left beside the file";
}

INSTANTIATE_TEST_SUITE_P(Cases, DownloadTarget,
                         testing::Combine(testing::Values(Engine::Blocking, Engine::EventDriven),
                                          testing::ValuesIn(kTargetCases)),
                         engineAndCaseName<TargetCase>);

// A link in the target's place is replaced by the downloaded file; the file it named stays as
// it was. Without success the link stays too.
TEST_P(DownloadTarget, ReplacesALinkNeverWritesThroughIt) {
  const TargetCase& c = caseUnderTest();
  ScriptedData data;
  scriptLogin().expect("TYPE I").reply("200 binary");
  scriptDownload(data);
  startInEngine();
  waitAtMost(500);
  ASSERT_EQ(ftp.put_Type(ftpImage), 0u);
  writeFile("elsewhere", kPrecious);
  fs::create_symlink(path("elsewhere"), path("f.bin"));
  const Status status = perform([&] {
    Variant target(path("f.bin"));
    return ftp.Retrieve("f.bin", &target, c.marker);
  });
  server.verify();
  EXPECT_EQ(failed(status), !c.succeeds) << status;
  if (c.marker > 0) {
    // A restart goes on in the file the link names, as a restart always has.
    EXPECT_TRUE(sameBytes(readFile("elsewhere"), c.expected));
  } else {
    EXPECT_EQ(readFile("elsewhere"), kPrecious);
    EXPECT_EQ(fs::is_symlink(path("f.bin")), !c.succeeds);
    if (c.succeeds) {
      EXPECT_TRUE(sameBytes(readFile("f.bin"), c.expected));
    }
  }
  EXPECT_EQ(names(), (std::vector<std::string>{"elsewhere", "f.bin"}));
}

} // namespace
} // namespace kivo::test
