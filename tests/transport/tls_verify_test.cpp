// Judging the server certificate: each fault of a certificate is found and reported through its
// own result, each Security ignore bit relaxes exactly the check it names, the Authenticate
// handler has the last word both ways, and without a handler the connection's own verdict holds.
#include "transport/TlsFixture.h"

#include "support/ChildProcess.h"

#include <functional>
#include <memory>

namespace kivo::transport {
namespace {

// Records the Authenticate event and answers it with a fixed Valid (or leaves it as it came).
class Judge : public ConnectionProbe {
public:
  using ConnectionProbe::ConnectionProbe;
  void onAuthenticate(const std::shared_ptr<Certificate>& remote, bool trustedRoot, bool validDate,
                      bool validSignature, bool& valid) override {
    ++calls;
    certificate = remote;
    results = {trustedRoot, validDate, validSignature};
    offered = valid;
    if (answer >= 0) valid = answer == 1;
    if (during) during();
  }
  struct Results {
    bool trustedRoot = false, validDate = false, validSignature = false;
  };
  int answer = -1; ///< -1 leaves Valid unchanged, 0 sets false, 1 sets true
  int calls = 0;
  std::shared_ptr<Certificate> certificate;
  Results results;
  bool offered = false;
  std::function<void()> during; ///< runs inside the event
};

// Serves identity once: greets when the handshake succeeds; *secured tells whether it did.
std::unique_ptr<TlsPeer> serve(const PemIdentity& identity, bool* secured) {
  return std::make_unique<TlsPeer>(peerWith(identity), [secured](TlsPeerConnection& c, int) {
    *secured = c.startTls();
    if (!*secured) return;
    c.write("220 ok\r\n");
    bool closeNotify = false;
    c.readToEnd(&closeNotify);
  });
}

class Verification : public ::testing::Test {
protected:
  Verification() {
    connection.setTimeout(3000);
    connection.setCaFile(certificates().caFile());
    connection.setProtocol(secureTLS);
  }
  // Connects to a peer presenting identity, as host; the connection's result.
  Status connectTo(const PemIdentity& identity, const std::string& host = "localhost") {
    peer_ = serve(identity, &secured_);
    Status status = connection.Connect(host, peer_->port(), "", 0);
    if (status == kOk) {
      EXPECT_EQ(readLine(connection), "220 ok\r\n");
    }
    connection.Close();
    peer_->join();
    return status;
  }
  std::string lastDescription() const {
    return judge.descriptions.empty() ? "" : judge.descriptions.back();
  }

  SecureTcp connection;
  Judge judge{connection};
  bool secured_ = false;

private:
  std::unique_ptr<TlsPeer> peer_;
};

// One faulty certificate and the one check it fails.
struct FaultCase {
  const char* name;
  const PemIdentity& (test::TestCertificates::*identity)() const;
  const char* host;
  int32_t ignoreBit;
  Judge::Results results;
  const char* text;
};

const FaultCase kFaults[] = {
    {"WrongHost",
     &test::TestCertificates::wrongHost,
     "localhost",
     secureIgnoreCertificate,
     {true, true, true},
     "not issued to the host name \"localhost\""},
    {"WrongAddress",
     &test::TestCertificates::wrongHost,
     "127.0.0.1",
     secureIgnoreCertificate,
     {true, true, true},
     "not issued to the host name \"127.0.0.1\""},
    {"Expired",
     &test::TestCertificates::expired,
     "localhost",
     secureIgnoreDate,
     {true, false, true},
     "expired or is not yet valid"},
    {"SelfSigned",
     &test::TestCertificates::selfSigned,
     "localhost",
     secureIgnoreUntrustedRoot,
     {false, true, true},
     "does not chain to a trusted root"},
    {"BadSignature",
     &test::TestCertificates::badSignature,
     "localhost",
     secureIgnoreSignature,
     {true, true, false},
     "signature is invalid"},
};

class Faults : public Verification, public ::testing::WithParamInterface<FaultCase> {
protected:
  const PemIdentity& identity() const { return (certificates().*GetParam().identity)(); }
};

TEST_P(Faults, AreRejectedByDefaultWithTheirOwnResult) {
  const FaultCase& c = GetParam();
  EXPECT_EQ(connectTo(identity(), c.host), makeError(mrNoSecurity));
  EXPECT_EQ(connection.State(), tcpClosed);
  EXPECT_FALSE(secured_);
  ASSERT_EQ(judge.calls, 1);
  EXPECT_FALSE(judge.offered);
  EXPECT_EQ(judge.results.trustedRoot, c.results.trustedRoot);
  EXPECT_EQ(judge.results.validDate, c.results.validDate);
  EXPECT_EQ(judge.results.validSignature, c.results.validSignature);
  EXPECT_NE(lastDescription().find(c.text), std::string::npos) << lastDescription();
  EXPECT_NE(lastDescription().find("rejected"), std::string::npos);
}

TEST_P(Faults, OnlyTheMatchingIgnoreBitLetsThemPass) {
  const FaultCase& c = GetParam();
  for (int32_t bit : {secureIgnoreCertificate, secureIgnoreDate, secureIgnoreUntrustedRoot,
                      secureIgnoreSignature}) {
    SCOPED_TRACE(bit);
    connection.setSecurity(bit);
    judge.calls = 0;
    Status status = connectTo(identity(), c.host);
    EXPECT_EQ(status, bit == c.ignoreBit ? kOk : makeError(mrNoSecurity)) << lastDescription();
    EXPECT_EQ(secured_, bit == c.ignoreBit);
    EXPECT_EQ(judge.calls, 1);
    EXPECT_EQ(judge.offered, bit == c.ignoreBit);
  }
}

TEST_P(Faults, TheHandlerCanAcceptThem) {
  judge.answer = 1;
  EXPECT_EQ(connectTo(identity(), GetParam().host), kOk) << lastDescription();
  EXPECT_TRUE(secured_);
  EXPECT_FALSE(judge.offered);
}

TEST_P(Faults, WithoutAHandlerTheConnectionsVerdictHolds) {
  connection.setEvents(nullptr);
  EXPECT_EQ(connectTo(identity(), GetParam().host), makeError(mrNoSecurity));
  EXPECT_FALSE(secured_);
}

INSTANTIATE_TEST_SUITE_P(Tls, Faults, ::testing::ValuesIn(kFaults),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Verification, AGoodCertificatePassesByNameAndByAddress) {
  for (const char* host : {"localhost", "127.0.0.1"}) {
    SCOPED_TRACE(host);
    judge.calls = 0;
    EXPECT_EQ(connectTo(certificates().server(), host), kOk) << lastDescription();
    EXPECT_TRUE(secured_);
    EXPECT_EQ(judge.calls, 1);
    EXPECT_TRUE(judge.offered);
    EXPECT_TRUE(judge.results.trustedRoot && judge.results.validDate &&
                judge.results.validSignature);
  }
}

TEST_F(Verification, TheHandlerCanRejectAGoodCertificate) {
  judge.answer = 0;
  EXPECT_EQ(connectTo(certificates().server()), makeError(mrNoSecurity));
  EXPECT_FALSE(secured_);
  EXPECT_TRUE(judge.offered);
  EXPECT_NE(lastDescription().find("rejected by the Authenticate handler"), std::string::npos);
}

TEST_F(Verification, AHandlerThatAbortsTheConnectionEndsTheHandshake) {
  judge.answer = 1;
  judge.during = [&] { connection.Abort(); };
  EXPECT_NE(connectTo(certificates().server()), kOk);
  EXPECT_EQ(connection.State(), tcpClosed);
  EXPECT_FALSE(secured_);
  EXPECT_EQ(judge.calls, 1);
}

TEST_F(Verification, WithoutAHandlerAGoodCertificatePasses) {
  connection.setEvents(nullptr);
  EXPECT_EQ(connectTo(certificates().server()), kOk);
  EXPECT_TRUE(secured_);
}

TEST_F(Verification, TheSessionNameIsCheckedInsteadOfTheHost) {
  connection.setSessionName("wrong.kivo.test");
  EXPECT_EQ(connectTo(certificates().wrongHost(), "127.0.0.1"), kOk) << lastDescription();
  connection.setSessionName("other.kivo.test");
  EXPECT_EQ(connectTo(certificates().server(), "localhost"), makeError(mrNoSecurity));
  EXPECT_NE(lastDescription().find("\"other.kivo.test\""), std::string::npos);
}

TEST_F(Verification, TheSystemTrustStoreDoesNotKnowTheTestCa) {
  connection.setCaFile("");
  EXPECT_EQ(connectTo(certificates().server()), makeError(mrNoSecurity));
  EXPECT_FALSE(judge.results.trustedRoot);
  EXPECT_TRUE(judge.results.validDate);
}

TEST_F(Verification, AnUnreadableCaFileFailsTheConnection) {
  connection.setCaFile(::testing::TempDir() + "no-such-ca.pem");
  EXPECT_EQ(connectTo(certificates().server()), makeError(mrNoCertificate));
  EXPECT_NE(lastDescription().find("no-such-ca.pem"), std::string::npos);
  EXPECT_EQ(judge.calls, 0);
}

TEST_F(Verification, TheRemoteCertificateDescribesTheServersCertificate) {
  ASSERT_EQ(connectTo(certificates().server()), kOk);
  ASSERT_NE(judge.certificate, nullptr);
  const Certificate& remote = *judge.certificate;
  EXPECT_NE(remote.IssuedTo().find("CN = localhost"), std::string::npos) << remote.IssuedTo();
  EXPECT_NE(remote.IssuedBy().find("CN = Kivo Test CA"), std::string::npos) << remote.IssuedBy();
  EXPECT_EQ(remote.SerialNumber(), "1001");
  EXPECT_EQ(remote.KeySize(), 256);
  EXPECT_EQ(remote.Version(), 3);
  EXPECT_EQ(remote.ValidFrom().size(), 19u);
  EXPECT_LT(remote.ValidFrom(), remote.ValidTo());
  EXPECT_FALSE(remote.HasPrivateKey());
  auto printed =
      test::runProgram({"/usr/bin/openssl", "x509", "-in", certificates().server().certificate,
                        "-noout", "-fingerprint", "-sha256"});
  ASSERT_EQ(printed.exitCode, 0) << printed.errors;
  EXPECT_NE(printed.output.find("=" + remote.Fingerprint()), std::string::npos)
      << printed.output << " vs " << remote.Fingerprint();
}

} // namespace
} // namespace kivo::transport
