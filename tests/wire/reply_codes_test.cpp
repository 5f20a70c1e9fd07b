// Reply codes that stand for others: 125 for 150, 225 for 226, 231 and 232 for 230, 250 as the
// final reply of a download or a listing, and 333 asking for the password. Both engines see
// them the same way.
#include "support/BothEngines.h"

#include <functional>
#include <string>

namespace kivo::test {
namespace {

struct CodeCase {
  const char* name;
  /// The reply to the login's PASS.
  std::string loggedIn = "230 in";
  /// The reply to USER.
  std::string passwordRequest = "331 pw";
  /// The replies that open and end the transfer.
  std::string opening = "150 go";
  std::string final = "226 done";
  /// A listing instead of a download.
  bool listing = false;
};

struct CodeParam {
  CodeCase codes;
  Engine engine;
};

class StandInCodes : public TransferWire, public testing::WithParamInterface<CodeParam> {};

TEST_P(StandInCodes, CompleteTheirExchange) {
  const CodeCase& c = GetParam().codes;
  const bool eventDriven = GetParam().engine == Engine::EventDriven;
  const std::string listing = "-rw-r--r-- 1 u g 5 Jan 1 2024 a.txt\r\n";
  const std::string bytes = "seven b";
  ScriptedData data;
  server.reply("220 ready").expect("USER u").reply(c.passwordRequest).expect("PASS p");
  server.reply(c.loggedIn);
  if (c.listing) {
    server.expect("PASV").reply(data.passiveReply()).expect("LIST");
  } else {
    server.expect("SIZE f").reply("213 7").expect("PASV").reply(data.passiveReply());
    server.expect("RETR f");
  }
  server.step("accept", data.accept()).reply(c.opening);
  server.step("send", data.send(c.listing ? listing : bytes)).step("close", data.close());
  server.reply(c.final).expect("NOOP").reply("200 ok");
  server.start();
  if (eventDriven) goEventDriven();
  ASSERT_EQ(ftp.Login("127.0.0.1", "u", "p", "", server.port()), 0u);
  if (eventDriven) {
    ASSERT_TRUE(runUntil([&] { return log.events.size() >= 6; })) << "the login stopped";
  }
  std::string text;
  Variant result = Variant::ref(text);
  ASSERT_EQ(c.listing ? ftp.List() : ftp.Retrieve("f", &result), 0u);
  const int32_t command = c.listing ? ftpList : ftpRetrieve;
  const std::string done = "Progress " + std::to_string(command) + " 0 " + c.final + "\r\n 0 0";
  ASSERT_TRUE(runUntil([&] {
    return std::find(log.events.begin(), log.events.end(), done) != log.events.end();
  })) << "the transfer was not completed by "
      << c.final;
  if (c.listing) {
    std::shared_ptr<ListEntries> entries;
    ASSERT_EQ(ftp.get_Listing(&entries), 0u);
    int32_t count = 0;
    entries->get_Count(&count);
    EXPECT_EQ(count, 1);
  } else {
    EXPECT_EQ(text, bytes);
  }
  EXPECT_EQ(ftp.NoOperation(), 0u) << "the exchange left a reply unread or a command unsent";
  if (eventDriven) {
    ASSERT_TRUE(
        runUntil([&] { return log.events.back() == "Progress64 33 0 200 ok\r\n 0 0 0 0"; }));
  }
  server.verify();
}

std::vector<CodeParam> allCases() {
  const std::vector<CodeCase> codes = {
      {"code125", "230 in", "331 pw", "125 Data connection already open", "226 done", false},
      {"code225", "230 in", "331 pw", "150 go", "225 closing data connection", false},
      {"code231", "231 logged in", "331 pw", "150 go", "226 done", false},
      {"code232", "232 logged in, security exchange done", "331 pw", "150 go", "226 done", false},
      {"code250Retrieve", "230 in", "331 pw", "150 go", "250 transfer done", false},
      {"code250List", "230 in", "331 pw", "150 go", "250 listing done", true},
      {"code333", "230 in", "333 send the password", "150 go", "226 done", false},
  };
  std::vector<CodeParam> params;
  for (const CodeCase& c : codes)
    for (Engine engine : {Engine::Blocking, Engine::EventDriven})
      params.push_back({c, engine});
  return params;
}

INSTANTIATE_TEST_SUITE_P(Codes, StandInCodes, testing::ValuesIn(allCases()),
                         [](const testing::TestParamInfo<CodeParam>& info) {
                           return std::string(info.param.codes.name) +
                                  (info.param.engine == Engine::Blocking ? "Blocking"
                                                                         : "EventDriven");
                         });

} // namespace
} // namespace kivo::test
