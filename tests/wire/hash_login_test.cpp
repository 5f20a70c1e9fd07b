// Hash login on the wire (Authentication with the bit atHashLogin): PASS carries a 512-character
// text that a server holding the key decodes, login after login of one object, whose mask is
// never reset; the user name and an empty password go as they are, and the trace never shows
// the text.
#include "support/ChildProcess.h"
#include "support/HashLoginServer.h"
#include "support/WireSession.h"

#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace kivo::test {
namespace {

using Lines = std::vector<std::string>;

/// The server side of one login whose PASS argument is captured into *argument.
void scriptCapturedLogin(ScriptedServer& server, std::string* argument) {
  server.reply("220 ready").expect("USER u").reply("331 pw");
  server.step("PASS", [argument](ScriptContext& context) -> std::string {
    std::string line;
    if (!context.readLine(&line, std::chrono::seconds(5))) return "no PASS";
    if (line.rfind("PASS ", 0) != 0) return "PASS expected, not " + line;
    *argument = line.substr(5);
    return context.sendAll("230 in\r\n") ? "" : "the client is gone";
  });
}

/// Every character of a hash-login text lies within 15 codes of the text base.
testing::AssertionResult isHashText(const std::string& text) {
  if (text.size() != security::kHashTextSize)
    return testing::AssertionFailure() << text.size() << " characters";
  for (char c : text)
    if (c < security::kTextBase - 15 || c > security::kTextBase + 15)
      return testing::AssertionFailure() << "character " << int(c) << " out of range";
  return testing::AssertionSuccess();
}

struct HashCase {
  const char* label;
  int32_t authentication;
  /// The SecretKey put before each login (none: the key stays as it is).
  std::optional<std::string> firstKey;
  std::optional<std::string> secondKey;
  /// The key text the server holds at each login.
  std::string serverFirstKey;
  std::string serverSecondKey;
  std::string firstPassword;
  std::string secondPassword;
};

class HashLoginWire : public WireSession, public testing::WithParamInterface<HashCase> {
protected:
  Status login(const std::string& password) {
    return ftp.Login("127.0.0.1", "u", password, "", server.port());
  }
};

// Two logins of one object: each PASS text has the hash form, they differ, and the server's
// decoder, advancing its mask as the client does, recovers both passwords.
TEST_P(HashLoginWire, AServerHoldingTheKeyDecodesTwoLoginsInTurn) {
  const HashCase& c = GetParam();
  std::string first, second;
  scriptCapturedLogin(server, &first);
  server.acceptNext();
  scriptCapturedLogin(server, &second);
  server.start();
  ASSERT_EQ(ftp.put_Authentication(c.authentication), 0u);
  if (c.firstKey) {
    ASSERT_EQ(ftp.put_SecretKey(*c.firstKey), 0u);
  }
  ASSERT_EQ(login(c.firstPassword), 0u);
  if (c.secondKey) {
    ASSERT_EQ(ftp.put_SecretKey(*c.secondKey), 0u);
  }
  ASSERT_EQ(login(c.secondPassword), 0u);
  server.verify();
  EXPECT_TRUE(isHashText(first));
  EXPECT_TRUE(isHashText(second));
  EXPECT_NE(first, second);
  HashLoginServer decoder(c.serverFirstKey);
  EXPECT_EQ(decoder.recover(first), c.firstPassword.substr(0, security::kMaskSize));
  decoder.setKey(c.serverSecondKey);
  EXPECT_EQ(decoder.recover(second), c.secondPassword.substr(0, security::kMaskSize));
}

const std::string kDefaultKey(security::defaultSecretKey());
const std::string kKey43 = "Kq7Zp0Lm3Nx8Rv2Tb6Wc1Yd5Fg9Hj4Sk Ua.Ie7Ob2P";

INSTANTIATE_TEST_SUITE_P(
    Keys, HashLoginWire,
    testing::Values(HashCase{"defaultKeySamePassword",
                             atHashLogin,
                             {},
                             {},
                             kDefaultKey,
                             kDefaultKey,
                             "s3cret",
                             "s3cret"},
                    HashCase{"firewallReady",
                             atFirewallReady,
                             "shared key 1",
                             {},
                             "shared key 1",
                             "shared key 1",
                             "p1",
                             "another password"},
                    HashCase{"emptyKeyIsTheZeroKey", atHashLogin, "", {}, "", "", "pw", "pw"},
                    HashCase{"symbolsAfterTheFirst43DoNotCount",
                             atHashLogin,
                             kKey43 + "ignored tail",
                             {},
                             kKey43,
                             kKey43,
                             "a",
                             "b"},
                    HashCase{"aNewKeyKeepsTheMask", atHashLogin, "first key", "second key",
                             "first key", "second key", "same", "same"},
                    HashCase{"longAndNonAsciiPasswords",
                             atHashLogin,
                             "k\xC3\xA9y",
                             {},
                             "k\xC3\xA9y",
                             "k\xC3\xA9y",
                             std::string(300, 'x'),
                             "p\xC3\xA4ss"}),
    [](const auto& info) { return std::string(info.param.label); });

class HashLoginOnce : public WireSession {};

TEST_F(HashLoginOnce, TheUserGoesAsItIsAndAnEmptyPasswordAsABarePass) {
  std::string hashed;
  server.reply("220 ready").expect("USER u").reply("331 pw").expect("PASS ").reply("230 in");
  server.acceptNext();
  scriptCapturedLogin(server, &hashed);
  server.start();
  ASSERT_EQ(ftp.put_Authentication(atHashLogin), 0u);
  ASSERT_EQ(ftp.Login("127.0.0.1", "u", "", "", server.port()), 0u);
  ASSERT_EQ(ftp.Login("127.0.0.1", "u", "pw", "", server.port()), 0u);
  server.verify();
  HashLoginServer decoder(security::defaultSecretKey());
  EXPECT_EQ(decoder.recover(hashed), "pw") << "an empty password does not advance the mask";
}

TEST_F(HashLoginOnce, TheTraceNeverShowsTheText) {
  std::string hashed;
  scriptCapturedLogin(server, &hashed);
  server.expect("NOOP").reply("200 ok");
  server.start();
  const TemporaryDirectory dir;
  const std::string trace = dir / "trace.txt";
  ASSERT_EQ(ftp.Trace(Variant(trace)), 0u);
  ASSERT_EQ(ftp.put_Authentication(atHashLogin), 0u);
  ASSERT_EQ(ftp.Login("127.0.0.1", "u", "pw", "", server.port()), 0u);
  ASSERT_EQ(ftp.NoOperation(), 0u);
  ASSERT_EQ(ftp.Trace(Variant(std::string())), 0u);
  server.verify();
  std::ifstream in(trace);
  const std::string traced(std::istreambuf_iterator<char>(in), {});
  EXPECT_NE(traced.find("NOOP"), std::string::npos);
  EXPECT_NE(traced.find("PASS"), std::string::npos);
  EXPECT_EQ(traced.find(hashed.substr(0, 32)), std::string::npos);
}

} // namespace
} // namespace kivo::test
