// A session that agreed "PROT P" never moves a byte on a data connection in the clear, however
// the data connection came to be left without TLS: the transfer fails with mrNoSecurity before
// anything of it is sent, and the session goes on. In both engines, for a download, an upload
// and a listing.
#include "security/LoginOperation.h"
#include "session/CommandOperation.h"
#include "session/Session.h"
#include "support/TlsWire.h"
#include "transfer/TransferOperation.h"
#include "transfer/TransferRequests.h"

#include <functional>
#include <memory>
#include <string>

namespace kivo::test {
namespace {

struct ClearDataCase {
  const char* name;
  std::function<Status(session::Session&, transfer::TransferRequest*)> request;
};

Variant discarded = Variant::refNull();

const ClearDataCase kClearDataCases[] = {
    {"Retrieve",
     [](session::Session& s, transfer::TransferRequest* out) {
       return transfer::retrieveRequest(s, "f", &discarded, 0, 0, nullptr, out);
     }},
    {"Store",
     [](session::Session& s, transfer::TransferRequest* out) {
       return transfer::storeRequest(s, "f", Variant(std::string(300, 'x')), 0, 0, nullptr, out);
     }},
    {"List",
     [](session::Session& s, transfer::TransferRequest* out) {
       return transfer::listingRequest(s, "LIST", ftpList, "", out);
     }},
};

class ClearData : public testing::TestWithParam<std::tuple<Engine, ClearDataCase>> {
protected:
  bool eventDriven() const { return std::get<0>(GetParam()) == Engine::EventDriven; }

  /// Starts operation in the engine under test and runs it to its end: its result.
  Status run(const std::shared_ptr<session::Operation>& operation) {
    session.start(operation);
    if (!eventDriven()) return session.wait(*operation, 5000);
    EXPECT_TRUE(runUntil([&] { return operation->ended(); }));
    return operation->result();
  }

  session::Session session;
  security::HashLogin hashLogin;
};

TEST_P(ClearData, IsRefusedAfterProtP) {
  const ClearDataCase& c = std::get<1>(GetParam());
  ScriptedServer server;
  auto tls = serverTls(wireCertificates().server());
  server.secureWith(tls);
  server.reply("220 ready").expect("AUTH TLS-P").reply("234 go").startTls();
  server.expect("PBSZ 0").reply("200 PBSZ=0").expect("PROT P").reply("200 protected");
  server.expect("USER u").reply("331 pw").expect("PASS p").reply("230 in");
  server.expect("NOOP").reply("200 ok");
  server.start();
  session.activate();
  session.settings().timeOut = eventDriven() ? 0 : 30000;
  session.settings().caFile = wireCertificates().caFile();
  session.controlConnection().setCaFile(session.options().caFile);
  session.dataConnection().setCaFile(session.options().caFile);
  ASSERT_EQ(session.putAuthentication(atExplicitNormal), 0u);
  ASSERT_EQ(run(std::make_shared<security::LoginOperation>(
                session, !eventDriven(),
                security::LoginOperation::Arguments{"127.0.0.1", "u", Secret("p"), Secret(),
                                                    server.port()},
                hashLogin)),
            0u);
  // However it came about (a Protocol the data connection refused, say): the data connection
  // would run in the clear now.
  session.dataConnection().setProtocol(secureNone);
  transfer::TransferRequest request;
  ASSERT_EQ(c.request(session, &request), 0u);
  EXPECT_EQ(run(std::make_shared<transfer::TransferOperation>(session, !eventDriven(),
                                                              std::move(request))),
            makeError(mrNoSecurity));
  ErrorInfo info;
  ASSERT_TRUE(GetErrorInfo(&info));
  EXPECT_NE(info.description.find("PROT P"), std::string::npos) << info.description;
  EXPECT_EQ(
      run(std::make_shared<session::CommandOperation>(
          session, !eventDriven(),
          std::vector<session::CommandOperation::Command>{{"NOOP", ftpNoOperation, {}}}, 200)),
      0u)
      << "nothing of the transfer went out: NOOP comes next";
  server.verify();
}

INSTANTIATE_TEST_SUITE_P(Cases, ClearData,
                         testing::Combine(testing::Values(Engine::Blocking, Engine::EventDriven),
                                          testing::ValuesIn(kClearDataCases)),
                         engineAndCaseName<ClearDataCase>);

} // namespace
} // namespace kivo::test
