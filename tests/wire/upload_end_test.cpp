// The end of an upload: it is complete only when, after its last byte, the client has ended its
// side (under TLS close_notify, then the half-close) and the server has then closed its own
// cleanly. A reset on that wait, a server that ends its side first, or one that never closes
// fails the upload whatever the final reply says; in both engines, passive and active, in the
// clear and under TLS, from memory and from a file (zero-copy too).
#include "support/TlsWire.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace kivo::test {
namespace {

using Clock = std::chrono::steady_clock;

enum class ServerEnd {
  Closes,            ///< reads to the client's end, then closes: the upload is complete
  ResetsAfterTheEnd, ///< reads to the client's end, then resets the connection
  EndsFirst,         ///< ends its side before the client has sent everything
  NeverCloses,       ///< reads to the client's end and keeps the connection open
};

struct UploadCase {
  std::string name;
  ServerEnd end;
  bool passive;
  bool tls;
  bool fromFile;
  bool zeroCopy;
};

std::vector<UploadCase> uploadCases() {
  const std::pair<const char*, ServerEnd> ends[] = {
      {"Closes", ServerEnd::Closes},
      {"ResetsAfterTheEnd", ServerEnd::ResetsAfterTheEnd},
      {"EndsFirst", ServerEnd::EndsFirst},
      {"NeverCloses", ServerEnd::NeverCloses}};
  std::vector<UploadCase> cases;
  for (const auto& [name, end] : ends)
    for (const bool passive : {true, false})
      for (const bool tls : {false, true})
        for (const int source : {0, 1, 2}) {
          // 0: from memory, 1: from a file, 2: from a file with sendfile (in the clear only).
          if (source == 2 && tls) continue;
          cases.push_back({std::string(name) + (passive ? "Passive" : "Active") +
                               (tls ? "Tls" : "") +
                               (source == 0   ? "FromMemory"
                                : source == 1 ? "FromFile"
                                              : "ZeroCopy"),
                           end, passive, tls, source != 0, source == 2});
        }
  return cases;
}

class UploadEnd : public EnginesAnd<UploadCase> {
protected:
  void SetUp() override {
    EnginesAnd<UploadCase>::SetUp();
    if (caseUnderTest().tls) {
      tls_ = serverTls(wireCertificates().server());
      server.secureWith(tls_);
      data_.secureWith(tls_);
      ASSERT_EQ(ftp.put_CaFile(wireCertificates().caFile()), 0u);
      ASSERT_EQ(ftp.put_Authentication(atExplicitNormal), 0u);
      server.reply("220 ready").expect("AUTH TLS-P").reply("234 go").startTls();
      server.expect("PBSZ 0").reply("200 PBSZ=0").expect("PROT P").reply("200 protected");
      server.expect("USER u").reply("331 pw").expect("PASS p").reply("230 in");
    } else {
      scriptLogin();
    }
  }

  /// The data connection up to the server's 150 reply.
  void scriptOpening() {
    const UploadCase& c = caseUnderTest();
    if (c.passive) {
      server.expect("PASV").reply(data_.passiveReply()).expect("STOR up");
      server.step("accept", data_.accept()).reply("150 go");
      return;
    }
    server.step("PORT", data_.expectPort()).reply("200 PORT ok").expect("STOR up");
    if (!c.tls) {
      server.step("connect", data_.connect()).reply("150 go");
      return;
    }
    // A protected active connection is secured once the server has sent 150.
    server.step("connect", data_.connectOnly()).reply("150 go").step("TLS", data_.startTls());
  }

  ScriptedServer::Step serverEnd() {
    switch (caseUnderTest().end) {
    case ServerEnd::Closes:
      return data_.receiveAll();
    case ServerEnd::ResetsAfterTheEnd:
      return data_.receiveAllThenReset();
    case ServerEnd::EndsFirst:
      return data_.endThenReceiveAll();
    case ServerEnd::NeverCloses:
      return data_.receiveAllAndHold();
    }
    return data_.receiveAll();
  }

  std::shared_ptr<ScriptTls> tls_;
  ScriptedData data_;
};

TEST_P(UploadEnd, IsCompleteOnlyWhenTheServerClosesCleanlyAfterTheClientsEnd) {
  const UploadCase& c = caseUnderTest();
  // Larger than what the sockets can hold, so that a server that ends first meets a client
  // that still sends.
  const std::string bytes =
      patternBytes(c.end == ServerEnd::EndsFirst ? 16 * 1024 * 1024 : 300 * 1000 + 7, 9);
  scriptOpening();
  server.step("end", serverEnd()).reply("226 Transfer complete");
  server.start();
  ASSERT_EQ(ftp.Login(serverHost, "u", "p", "", server.port()), 0u);
  log.events.clear();
  if (eventDriven()) goEventDriven();
  waitAtMost(c.end == ServerEnd::NeverCloses ? 400 : 5000);
  ASSERT_EQ(ftp.put_Passive(c.passive), 0u);
  ASSERT_EQ(ftp.put_ZeroCopy(c.zeroCopy), 0u);
  if (c.fromFile) writeFile("up", bytes);
  const Variant source =
      c.fromFile ? Variant(path("up")) : Variant(ByteArray(bytes.begin(), bytes.end()));
  const auto started = Clock::now();
  const Status status = perform([&] { return ftp.Store("up", source); });
  const auto took = Clock::now() - started;
  server.verify();
  switch (c.end) {
  case ServerEnd::Closes:
    EXPECT_EQ(status, 0u);
    EXPECT_TRUE(sameBytes(data_.received(), bytes));
    if (c.tls) {
      EXPECT_TRUE(data_.closeNotifyReceived()) << "close_notify before the half-close";
    }
    break;
  case ServerEnd::ResetsAfterTheEnd:
    EXPECT_EQ(status, makeError(mrConnectionReset)) << "the 226 does not make it a success";
    EXPECT_TRUE(sameBytes(data_.received(), bytes));
    break;
  case ServerEnd::EndsFirst:
    EXPECT_EQ(status, makeError(mrConnectionAborted)) << "the 226 does not make it a success";
    break;
  case ServerEnd::NeverCloses:
    EXPECT_EQ(status, makeError(mrTimeout));
    EXPECT_LT(took, std::chrono::milliseconds(4 * 400)) << "the wait is the transfer's time-out";
    break;
  }
  const auto done = std::count_if(log.events.begin(), log.events.end(), [](const auto& event) {
    return event.rfind("Progress 15 0 ", 0) == 0;
  });
  EXPECT_EQ(done, c.end == ServerEnd::Closes ? 1 : 0) << "only a complete upload is reported done";
}

INSTANTIATE_TEST_SUITE_P(Cases, UploadEnd,
                         testing::Combine(testing::Values(Engine::Blocking, Engine::EventDriven),
                                          testing::ValuesIn(uploadCases())),
                         engineAndCaseName<UploadCase>);

using UnreadableSource = BothEngines;

// A local file whose read fails (here /proc/self/mem, whose offset 0 is never mapped) fails the
// upload, even when the server says it stored what came: a read error is not the file's end.
TEST_P(UnreadableSource, AReadErrorFailsTheUpload) {
  ScriptedData data;
  scriptLogin()
      .expect("PASV")
      .reply(data.passiveReply())
      .expect("STOR up")
      .step("accept", data.accept())
      .reply("150 go")
      .step("receive", data.receiveAll())
      .reply("226 stored")
      .expect("DELE x")
      .reply("250 deleted");
  startInEngine();
  EXPECT_EQ(perform([&] { return ftp.Store("up", Variant(std::string("/proc/self/mem"))); }),
            makeError(mrFile))
      << [] {
           ErrorInfo info;
           return GetErrorInfo(&info) ? info.description : "";
         }();
  EXPECT_EQ(perform([&] { return ftp.Delete("x"); }), 0u) << "the session goes on";
  server.verify();
  EXPECT_TRUE(data.received().empty());
}

INSTANTIATE_TEST_SUITE_P(Engines, UnreadableSource,
                         testing::Values(Engine::Blocking, Engine::EventDriven), engineName);

} // namespace
} // namespace kivo::test
