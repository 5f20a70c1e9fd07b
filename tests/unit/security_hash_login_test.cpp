// The hash-login text: key derivation, the 512-character form, the advancing mask, and a server
// holding the key that recovers the password from what the client sends.
#include "security/HashLogin.h"
#include "support/HashLoginServer.h"

#include <kivoftp/CodePage.h>
#include <kivoftp/Constants.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace kivo::security {
namespace {

std::array<uint8_t, kHashKeySize> keyOf(std::string_view text) {
  return deriveHashKey(text).bytes;
}

std::array<uint8_t, kHashKeySize> keyStartingWith(std::vector<uint8_t> start) {
  std::array<uint8_t, kHashKeySize> key{};
  std::copy(start.begin(), start.end(), key.begin());
  return key;
}

struct KeyCase {
  const char* label;
  std::string text;
  std::vector<uint8_t> start; ///< the first key bytes; the rest are zero
};

class DeriveHashKey : public testing::TestWithParam<KeyCase> {};

TEST_P(DeriveHashKey, ReadsTheTextAsABitStream) {
  EXPECT_EQ(keyOf(GetParam().text), keyStartingWith(GetParam().start));
}

INSTANTIATE_TEST_SUITE_P(
    Texts, DeriveHashKey,
    testing::Values(KeyCase{"empty", "", {}}, KeyCase{"firstSymbol", "AAAA", {}},
                    KeyCase{"oneSymbolIsSixBits", "B", {0x04}},
                    KeyCase{"twoSymbols", "ab", {0x69, 0xB0}},
                    KeyCase{"spaceAndDotAreSymbols", " .", {0xFB, 0xF0}},
                    KeyCase{"otherByteIsEightBits", "!/", {0x21, 0x2F}},
                    KeyCase{"highBytesWithNothingPending", "\xC3\xA9", {0xC3, 0xA9}},
                    KeyCase{"highBytesBorrowFromPendingBits", "B\xC3\xA9", {0x03, 0x0A, 0xA4}},
                    KeyCase{"borrowFromZeroPendingBits", "A\xC3\xA9", {0xFF, 0x0A, 0xA4}},
                    KeyCase{"nulIsAnOtherByte", std::string("\0B", 2), {0x00, 0x04}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(DeriveHashKeyLength, OnlyTheFirst256BitsCount) {
  const std::string symbols = "Kq7Zp0Lm3Nx8Rv2Tb6Wc1Yd5Fg9Hj4Sk Ua.Ie7Ob2Pc";
  ASSERT_EQ(symbols.size(), 44u);
  const std::string first43 = symbols.substr(0, 43);
  EXPECT_EQ(keyOf(first43), keyOf(first43 + "zzzz"));
  EXPECT_EQ(keyOf(first43), keyOf(symbols));
  EXPECT_NE(keyOf(first43), keyOf(symbols.substr(0, 42))) << "the 43rd symbol gives 4 bits";
  const std::string long64(64, '!');
  EXPECT_EQ(keyOf(long64), keyOf(long64 + "more"));
  EXPECT_EQ(keyOf(std::string(32, '!')), keyStartingWith(std::vector<uint8_t>(32, '!')));
}

TEST(DeriveHashKeyCodePage, UnmappableCharactersCountAsQuestionMarks) {
  ASSERT_EQ(setCodePage("ASCII"), kOk);
  const auto key = keyOf("\xC3\xA9");
  ASSERT_EQ(setCodePage("UTF-8"), kOk);
  EXPECT_EQ(key, keyStartingWith({'?'}));
}

TEST(DefaultSecretKey, IsFortyTwoAlphabetCharactersWithOneSpace) {
  const std::string_view key = defaultSecretKey();
  EXPECT_EQ(key.size(), 42u);
  EXPECT_EQ(std::count(key.begin(), key.end(), ' '), 1);
  for (char c : key)
    EXPECT_NE(kKeyAlphabet.find(c), std::string_view::npos) << c;
}

TEST(KeyAlphabet, HasSixtyFourDistinctSymbols) {
  std::string sorted(kKeyAlphabet);
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(kKeyAlphabet.size(), 64u);
  EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
}

using test::HashLoginServer;

std::string hashed(HashLogin& login, std::string_view password, int32_t authentication) {
  Secret text;
  const bool hashed = login.hashPassword(password, authentication, &text);
  EXPECT_TRUE(hashed);
  return hashed ? std::string(text.view()) : std::string();
}

TEST(HashPassword, WithoutTheHashBitThePasswordGoesUnchanged) {
  HashLogin login;
  for (int32_t authentication : {atNone, atSecureData, atImplicitControl, atExplicitNormal,
                                 atExplicitAutoControl, atImplicitLogin}) {
    EXPECT_EQ(hashed(login, "s3cret", authentication), "s3cret") << authentication;
    EXPECT_EQ(login.maskState(), kInitialMaskState) << authentication;
  }
}

TEST(HashPassword, GivesFiveHundredTwelveCharactersFromThirtyOneCodes) {
  HashLogin login;
  for (int32_t authentication : {atHashLogin, atFirewallReady}) {
    for (const std::string& password :
         {std::string("a"), std::string("s3cret"), std::string(256, 'x'), std::string(300, '\xFF'),
          std::string("p\xC3\xA4ss")}) {
      const std::string text = hashed(login, password, authentication);
      ASSERT_EQ(text.size(), kHashTextSize);
      for (char c : text) {
        EXPECT_GE(c, kTextBase - 15);
        EXPECT_LE(c, kTextBase + 15);
      }
    }
  }
}

TEST(HashPassword, TheSamePasswordDiffersAtEveryLoginButNotBetweenFreshObjects) {
  HashLogin first;
  HashLogin second;
  const std::string one = hashed(first, "same", atHashLogin);
  const std::string two = hashed(first, "same", atHashLogin);
  EXPECT_NE(one, two);
  EXPECT_EQ(hashed(second, "same", atHashLogin), one);
}

TEST(HashPassword, AnEmptyPasswordComputesNothing) {
  HashLogin login;
  EXPECT_EQ(hashed(login, "", atHashLogin), "");
  EXPECT_EQ(login.maskState(), kInitialMaskState);
}

TEST(HashPassword, TheMaskAdvancesByOneDecryptionAndSurvivesANewKey) {
  HashLogin login;
  login.setSecretKey("");
  hashed(login, "x", atHashLogin);
  const MaskState afterOne = login.maskState();
  EXPECT_NE(afterOne, kInitialMaskState);
  login.setSecretKey("another key");
  EXPECT_EQ(login.maskState(), afterOne);
}

TEST(HashPassword, TheDefaultKeyIsInstalledAtConstruction) {
  HashLogin byDefault;
  HashLogin keyed;
  keyed.setSecretKey("something else");
  keyed.setSecretKey(defaultSecretKey());
  EXPECT_EQ(hashed(byDefault, "pw", atHashLogin), hashed(keyed, "pw", atHashLogin));
  HashLogin fresh;
  HashLogin other;
  other.setSecretKey("something else");
  EXPECT_NE(hashed(other, "pw", atHashLogin), hashed(fresh, "pw", atHashLogin));
}

TEST(HashPassword, SymbolsAfterTheFirst43ChangeNothing) {
  const std::string key43 = "Kq7Zp0Lm3Nx8Rv2Tb6Wc1Yd5Fg9Hj4Sk Ua.Ie7Ob2P";
  HashLogin shortKey;
  HashLogin longKey;
  shortKey.setSecretKey(key43);
  longKey.setSecretKey(key43 + "tail that is ignored");
  EXPECT_EQ(hashed(shortKey, "pw", atHashLogin), hashed(longKey, "pw", atHashLogin));
}

struct RoundTripCase {
  const char* label;
  std::string key;
  std::vector<std::string> passwords; ///< one per login of the same object
};

class HashLoginDecodes : public testing::TestWithParam<RoundTripCase> {};

TEST_P(HashLoginDecodes, AServerWithTheKeyRecoversEveryPassword) {
  HashLogin client;
  if (!GetParam().key.empty()) client.setSecretKey(GetParam().key);
  HashLoginServer server(GetParam().key.empty() ? defaultSecretKey() : GetParam().key);
  for (const std::string& password : GetParam().passwords)
    EXPECT_EQ(server.recover(hashed(client, password, atHashLogin)), password.substr(0, 256));
}

INSTANTIATE_TEST_SUITE_P(
    Keys, HashLoginDecodes,
    testing::Values(RoundTripCase{"defaultKey", "", {"s3cret", "s3cret", "other"}},
                    RoundTripCase{"shortKey", "abc", {"a", "a much longer password 123"}},
                    RoundTripCase{"keyWithOtherBytes", "k\xC3\xA9y!", {"p\xC3\xA4ss", "x"}},
                    RoundTripCase{"longKey",
                                  std::string(80, 'Z'),
                                  {std::string(255, 'q'), std::string(256, 'r')}},
                    RoundTripCase{"passwordCutAt256", "cut", {std::string(300, 's')}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(HashLoginDecodes, AServerWithAnotherKeyDoesNot) {
  HashLogin client;
  client.setSecretKey("right key");
  HashLoginServer server("wrong key");
  EXPECT_NE(server.recover(hashed(client, "s3cret", atHashLogin)), "s3cret");
}

} // namespace
} // namespace kivo::security
