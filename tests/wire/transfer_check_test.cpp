// CheckResume and CheckTransfer on the wire, in both engines: a resume refused when SIZE or
// MDTM show the remote file changed, and allowed (then used for REST) when they do not; the
// checks after a transfer by size, HASH (with and without OPTS HASH), XCRC or size alone, FEAT
// asked once per connection, and each way a check fails.
#include "support/BothEngines.h"

#include <sys/stat.h>
#include <utime.h>

#include <string>
#include <vector>

namespace kivo::test {
namespace {

using Lines = std::vector<std::string>;

// The content of every checked file, and its standard digests.
const std::string kContent = "123456789";
const std::string kSha256 = "15e2b0d3c33891ebb0f1ef609ec419420c20e320ce94c65fbc8c3312448eb225";
const std::string kMd5 = "25f9e794323b453885f5181f1b624d0b";

struct ResumeCase {
  const char* name;
  bool upload; ///< the local source against a partial remote file
  const char* sizeReply;
  const char* mdtmReply; ///< nullptr: MDTM is not asked (SIZE refused)
  int32_t error;         ///< 0: the check passes
  int64_t marker;
};

// The local file holds 1000 bytes written in 2020: the partial copy before a download
// resumes, the source before an upload resumes.
const ResumeCase kResumeCases[] = {
    {"Unchanged", false, "213 5000", "213 20190101000000", 0, 1000},
    {"SameSizeAndOlder", false, "213 1000", "213 20191231235959.5", 0, 1000},
    {"RemoteSmaller", false, "213 999", "213 20190101000000", mrRemoteChanged, 0},
    {"RemoteNewer", false, "213 5000", "213 20200101000001", mrRemoteChanged, 0},
    {"MdtmRefusedSizeDecides", false, "213 5000", "550 MDTM not allowed", 0, 1000},
    {"SizeRefused", false, "550 SIZE not allowed", nullptr, mrProtocol, 0},
    {"UploadUnchanged", true, "213 600", "213 20200101000001", 0, 600},
    {"UploadLocalSmaller", true, "213 1001", "213 20200101000001", mrRemoteChanged, 0},
    {"UploadLocalNewer", true, "213 600", "213 20191231235959", mrRemoteChanged, 0},
    {"UploadMdtmRefusedSizeDecides", true, "213 600", "550 no", 0, 600},
    {"UploadSizeRefused", true, "550 no such file", nullptr, mrProtocol, 0},
};

using ResumeChecks = EnginesAnd<ResumeCase>;

TEST_P(ResumeChecks, CompareTheRemoteSizeAndTimeWithTheLocalFile) {
  const ResumeCase& c = caseUnderTest();
  writeFile("local.bin", std::string(1000, 'l'));
  utimbuf times{1577836800, 1577836800}; // 2020-01-01 00:00:00 UTC
  ASSERT_EQ(::utime(path("local.bin").c_str(), &times), 0);
  scriptLogin().expect("TYPE I").reply("200 binary").expect("SIZE f").reply(c.sizeReply);
  if (c.mdtmReply != nullptr) server.expect("MDTM f").reply(c.mdtmReply);
  server.expect("NOOP").reply("200 ok");
  startInEngine();
  int64_t marker = -1;
  const Status status = ftp.CheckResume("f", path("local.bin"), &marker, c.upload);
  EXPECT_EQ(errorCode(status), static_cast<uint32_t>(c.error));
  EXPECT_EQ(marker, c.marker);
  EXPECT_EQ(perform([&] { return ftp.NoOperation(); }), 0u);
  server.verify();
  EXPECT_EQ(readFile("local.bin"), std::string(1000, 'l')) << "a check never writes";
}

INSTANTIATE_TEST_SUITE_P(Cases, ResumeChecks,
                         testing::Combine(testing::Values(Engine::Blocking, Engine::EventDriven),
                                          testing::ValuesIn(kResumeCases)),
                         engineAndCaseName<ResumeCase>);

using TransferChecks = BothEngines;

TEST_P(TransferChecks, WithoutAPartialFileNothingIsAskedAndTheOffsetIsZero) {
  scriptLogin().expect("NOOP").reply("200 ok");
  startInEngine();
  int64_t marker = -1;
  EXPECT_EQ(ftp.CheckResume("f", path("absent.bin"), &marker), 0u);
  EXPECT_EQ(marker, 0);
  EXPECT_EQ(perform([&] { return ftp.NoOperation(); }), 0u);
  server.verify();
}

TEST_P(TransferChecks, APassedResumeCheckGivesTheRestartOffset) {
  const std::string whole = patternBytes(5000, 8);
  writeFile("part.bin", whole.substr(0, 1000));
  ScriptedData data;
  scriptLogin()
      .expect("TYPE I")
      .reply("200 binary")
      .expect("SIZE f")
      .reply("213 5000")
      .expect("MDTM f")
      .reply("213 19990101000000");
  server.expect("SIZE f").reply("213 5000").expect("PASV").reply(data.passiveReply());
  server.expect("REST 1000").reply("350 restarting").expect("RETR f");
  server.step("accept", data.accept()).reply("150 go").step("send", data.send(whole.substr(1000)));
  server.step("close", data.close()).reply("226 done");
  startInEngine();
  ASSERT_EQ(ftp.put_Type(ftpImage), 0u);
  int64_t marker = 0;
  ASSERT_EQ(ftp.CheckResume("f", path("part.bin"), &marker), 0u);
  ASSERT_EQ(marker, 1000);
  Variant toFile(path("part.bin"));
  EXPECT_EQ(perform([&] { return ftp.Retrieve("f", &toFile, static_cast<int32_t>(marker)); }), 0u);
  server.verify();
  EXPECT_TRUE(sameBytes(readFile("part.bin"), whole));
}

struct CheckCase {
  const char* name;
  const char* featReply; ///< the whole FEAT reply
  Lines exchange;        ///< after FEAT: the lines expected and the replies, alternating
  int32_t error;
  const char* summary; ///< what a passed check says
};

const CheckCase kCheckCases[] = {
    {"HashSelected",
     "211-Features:\r\n HASH SHA-1;SHA-256*;MD5\r\n SIZE\r\n211 End\r\n",
     {"HASH f", "213 SHA-256 0-9 " + kSha256 + " f"},
     0,
     "size 9, SHA-256 "},
    {"HashAfterOpts",
     "211-Features:\r\n HASH TIGER*;MD5\r\n211 End\r\n",
     {"OPTS HASH MD5", "200 MD5", "HASH f", "213 MD5 0-9 " + kMd5 + " f"},
     0,
     "size 9, MD5 "},
    {"HashDiffers",
     "211-Features:\r\n HASH SHA-256*\r\n211 End\r\n",
     {"HASH f", "213 SHA-256 0-9 " + std::string(64, '0') + " f"},
     mrVerifyFailed,
     ""},
    {"HashRefused",
     "211-Features:\r\n HASH SHA-256*\r\n211 End\r\n",
     {"HASH f", "550 f: not a plain file"},
     mrProtocol,
     ""},
    {"XcrcOnly",
     "211-Features:\r\n XCRC\r\n MDTM\r\n211 End\r\n",
     {"XCRC f", "250 CBF43926"},
     0,
     "size 9, CRC-32 cbf43926"},
    {"XcrcDiffers",
     "211-Features:\r\n XCRC\r\n211 End\r\n",
     {"XCRC f", "250 0"},
     mrVerifyFailed,
     ""},
    {"SizeAlone", "211-Features:\r\n MDTM\r\n UTF8\r\n211 End\r\n", {}, 0, "size 9"},
    {"FeatRefused", "500 FEAT not understood\r\n", {}, 0, "size 9"},
};

using ChecksAfterTransfer = EnginesAnd<CheckCase>;

TEST_P(ChecksAfterTransfer, CompareTheSizeThenTheOfferedChecksum) {
  const CheckCase& c = caseUnderTest();
  writeFile("f.txt", kContent);
  scriptLogin()
      .expect("TYPE I")
      .reply("200 binary")
      .expect("SIZE f")
      .reply("213 9")
      .expect("FEAT")
      .raw(c.featReply);
  for (size_t i = 0; i + 1 < c.exchange.size(); i += 2)
    server.expect(c.exchange[i]).reply(c.exchange[i + 1]);
  server.expect("NOOP").reply("200 ok");
  startInEngine();
  std::string summary = "untouched";
  const Status status = ftp.CheckTransfer("f", path("f.txt"), &summary);
  EXPECT_EQ(errorCode(status), static_cast<uint32_t>(c.error));
  if (c.error == 0) {
    EXPECT_EQ(summary.substr(0, std::string(c.summary).size()), c.summary);
  } else {
    EXPECT_EQ(summary, "untouched");
  }
  EXPECT_EQ(perform([&] { return ftp.NoOperation(); }), 0u);
  server.verify();
}

INSTANTIATE_TEST_SUITE_P(Cases, ChecksAfterTransfer,
                         testing::Combine(testing::Values(Engine::Blocking, Engine::EventDriven),
                                          testing::ValuesIn(kCheckCases)),
                         engineAndCaseName<CheckCase>);

TEST_P(TransferChecks, ADifferentSizeFailsBeforeAnyChecksumIsAsked) {
  writeFile("f.txt", kContent);
  scriptLogin()
      .expect("TYPE I")
      .reply("200 binary")
      .expect("SIZE f")
      .reply("213 10")
      .expect("NOOP")
      .reply("200 ok");
  startInEngine();
  EXPECT_EQ(errorCode(ftp.CheckTransfer("f", path("f.txt"))),
            static_cast<uint32_t>(mrVerifyFailed));
  EXPECT_EQ(perform([&] { return ftp.NoOperation(); }), 0u);
  server.verify();
}

TEST_P(TransferChecks, FeatIsAskedOncePerConnection) {
  writeFile("f.txt", kContent);
  const std::string feat = "211-Features:\r\n XCRC\r\n211 End\r\n";
  scriptLogin()
      .expect("TYPE I")
      .reply("200 binary")
      .expect("SIZE f")
      .reply("213 9")
      .expect("FEAT")
      .raw(feat);
  server.expect("XCRC f").reply("250 CBF43926");
  server.expect("SIZE f").reply("213 9").expect("XCRC f").reply("250 CBF43926");
  server.expect("QUIT").reply("221 bye").expectClose().acceptNext();
  scriptLogin()
      .expect("TYPE I")
      .reply("200 binary")
      .expect("SIZE f")
      .reply("213 9")
      .expect("FEAT")
      .raw(feat);
  server.expect("XCRC f").reply("250 cbf43926");
  startInEngine();
  EXPECT_EQ(ftp.CheckTransfer("f", path("f.txt")), 0u);
  EXPECT_EQ(ftp.CheckTransfer("f", path("f.txt")), 0u);
  ASSERT_EQ(ftp.put_TimeOut(30000), 0u);
  ftp.Logout();
  loginAgain();
  EXPECT_EQ(ftp.CheckTransfer("f", path("f.txt")), 0u);
  server.verify();
}

TEST_P(TransferChecks, ARefusedBinaryTypeFailsTheCheck) {
  writeFile("f.txt", kContent);
  scriptLogin().expect("TYPE I").reply("504 no binary here").expect("NOOP").reply("200 ok");
  startInEngine();
  EXPECT_EQ(errorCode(ftp.CheckTransfer("f", path("f.txt"))), static_cast<uint32_t>(mrProtocol));
  EXPECT_EQ(perform([&] { return ftp.NoOperation(); }), 0u);
  server.verify();
}

TEST_P(TransferChecks, ArgumentsAreCheckedBeforeAnythingIsSent) {
  writeFile("f.txt", kContent);
  scriptLogin().expect("NOOP").reply("200 ok");
  startInEngine();
  int64_t marker = 0;
  EXPECT_EQ(errorCode(ftp.CheckTransfer("", path("f.txt"))),
            static_cast<uint32_t>(mrInvalidParam1));
  EXPECT_EQ(errorCode(ftp.CheckTransfer("f\r\nDELE x", path("f.txt"))),
            static_cast<uint32_t>(mrInvalidParam1));
  EXPECT_EQ(errorCode(ftp.CheckResume("f", "", &marker)), static_cast<uint32_t>(mrInvalidParam2));
  EXPECT_EQ(errorCode(ftp.CheckTransfer("f", path("missing"))), static_cast<uint32_t>(mrFile));
  EXPECT_EQ(perform([&] { return ftp.NoOperation(); }), 0u);
  server.verify();
}

INSTANTIATE_TEST_SUITE_P(Engines, TransferChecks,
                         testing::Values(Engine::Blocking, Engine::EventDriven), engineName);

} // namespace
} // namespace kivo::test
