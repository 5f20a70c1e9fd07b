// The pieces of the transfer checks: MDTM times, the HASH algorithm choice, HASH and XCRC
// replies, and the local digests (standard test vectors of "123456789").
#include "transfer/CheckReplies.h"
#include "transfer/FileDigest.h"

#include "support/ChildProcess.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>

namespace kivo::transfer {
namespace {

struct TimeCase {
  const char* reply;
  std::optional<int64_t> seconds;
};

class ModificationTimes : public testing::TestWithParam<TimeCase> {};

TEST_P(ModificationTimes, AreReadAsUtc) {
  EXPECT_EQ(modificationTime(GetParam().reply), GetParam().seconds) << GetParam().reply;
}

INSTANTIATE_TEST_SUITE_P(Replies, ModificationTimes,
                         testing::Values(TimeCase{"213 20240229123456\r\n", 1709210096},
                                         TimeCase{"213 20240229123456.789\r\n", 1709210096},
                                         TimeCase{"213 19700101000000", 0},
                                         TimeCase{"213 2024022912345\r\n", std::nullopt},
                                         TimeCase{"213 20241329123456\r\n", std::nullopt},
                                         TimeCase{"213 20240229123456x\r\n", std::nullopt},
                                         TimeCase{"550 no such file\r\n", std::nullopt},
                                         TimeCase{"213\r\n", std::nullopt}));

struct HashCase {
  const char* parameters;
  const char* name; ///< nullptr: none chosen
  const char* evpName;
  bool selected;
};

class HashChoices : public testing::TestWithParam<HashCase> {};

TEST_P(HashChoices, PreferTheSelectedThenTheStrongest) {
  const HashCase& c = GetParam();
  const std::optional<HashChoice> choice = chooseHash(c.parameters);
  if (c.name == nullptr) {
    EXPECT_FALSE(choice) << choice->name;
    return;
  }
  ASSERT_TRUE(choice);
  EXPECT_EQ(choice->name, c.name);
  EXPECT_EQ(choice->evpName, c.evpName);
  EXPECT_EQ(choice->selected, c.selected);
}

INSTANTIATE_TEST_SUITE_P(Features, HashChoices,
                         testing::Values(HashCase{"SHA-1;SHA-256*;MD5", "SHA-256", "SHA256", true},
                                         HashCase{"SHA-1*;SHA-256;SHA-512", "SHA-1", "SHA1", true},
                                         HashCase{"SHA-1;SHA-256;MD5", "SHA-256", "SHA256", false},
                                         HashCase{"TIGER*;md5", "md5", "MD5", false},
                                         HashCase{" CRC32* ", "CRC32", "", true},
                                         HashCase{"TIGER*;WHIRL", nullptr, "", false},
                                         HashCase{"", nullptr, "", false}));

TEST(HashReplies, GiveTheAlgorithmAndTheDigestInLowerCase) {
  const std::optional<ServerHash> hash = parseHashReply("213 SHA-256 0-9 ABCdef0123 f.txt\r\n");
  ASSERT_TRUE(hash);
  EXPECT_EQ(hash->algorithm, "SHA-256");
  EXPECT_EQ(hash->hex, "abcdef0123");
  const std::optional<ServerHash> multiLine =
      parseHashReply("213-Computing SHA-1 digest\r\n213 SHA-1 0-9 ab12 f.txt\r\n");
  ASSERT_TRUE(multiLine);
  EXPECT_EQ(multiLine->algorithm, "SHA-1");
  EXPECT_EQ(multiLine->hex, "ab12");
  EXPECT_FALSE(parseHashReply("213 SHA-256 0-9\r\n"));
  EXPECT_FALSE(parseHashReply("213 SHA-256 0-9 nothex f\r\n"));
  EXPECT_FALSE(parseHashReply("250 SHA-256 0-9 abcd f\r\n"));
}

TEST(CrcReplies, TakeTheFirstWordAsHex) {
  EXPECT_EQ(parseCrcReply("250 CBF43926\r\n"), 0xCBF43926u);
  EXPECT_EQ(parseCrcReply("213 1a2b file\r\n"), 0x1A2Bu);
  EXPECT_FALSE(parseCrcReply("250 123456789\r\n"));
  EXPECT_FALSE(parseCrcReply("250 xyz\r\n"));
  EXPECT_FALSE(parseCrcReply("250\r\n"));
}

class LocalDigests : public testing::Test {
protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    std::ofstream(file(), std::ios::binary) << "123456789";
  }
  std::string file() const { return dir_.path() + "/check.txt"; }
  test::TemporaryDirectory dir_;
};

TEST_F(LocalDigests, MatchTheStandardVectors) {
  EXPECT_EQ(fileDigest(file(), "SHA256"),
            "15e2b0d3c33891ebb0f1ef609ec419420c20e320ce94c65fbc8c3312448eb225");
  EXPECT_EQ(fileDigest(file(), "SHA1"), "f7c3bc1d808e04732adf679965ccc34ca7ae3441");
  EXPECT_EQ(fileDigest(file(), "MD5"), "25f9e794323b453885f5181f1b624d0b");
  EXPECT_EQ(fileCrc32(file()), 0xCBF43926u);
  const uint8_t split[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(crc32Update(crc32Update(0, split, 4), split + 4, 5), 0xCBF43926u);
}

TEST_F(LocalDigests, FailForAMissingFileOrAnUnknownAlgorithm) {
  EXPECT_FALSE(fileDigest(dir_.path() + "/missing", "SHA256"));
  EXPECT_FALSE(fileCrc32(dir_.path() + "/missing"));
  EXPECT_FALSE(fileDigest(file(), "NO-SUCH-HASH"));
}

} // namespace
} // namespace kivo::transfer
