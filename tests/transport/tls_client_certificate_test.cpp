// Client certificates: the Certificate event when the server asks, the certificate set before
// or from inside that event, servers that require one and refuse a missing or unknown one (in
// TLS 1.2 the handshake fails; in TLS 1.3 the refusal arrives with the first read), and
// ClearCertificate.
#include "transport/TlsFixture.h"

#include <memory>

namespace kivo::transport {
namespace {

// Counts Certificate events and can answer one by setting the connection's certificate.
class Asked : public ConnectionProbe {
public:
  Asked(SecureTcp& connection) : ConnectionProbe(connection), connection_(connection) {}
  void onCertificate() override {
    ++requests;
    if (answer) connection_.setCertificate(answer);
  }
  int requests = 0;
  std::shared_ptr<Certificate> answer;

private:
  SecureTcp& connection_;
};

std::shared_ptr<Certificate> load(const PemIdentity& identity) {
  std::shared_ptr<Certificate> certificate;
  EXPECT_EQ(Certificate::FromFiles(identity.certificate, identity.key, &certificate), kOk);
  return certificate;
}

struct VersionCase {
  const char* name;
  int maxVersion;
};

class ClientCertificates : public ::testing::TestWithParam<VersionCase> {
protected:
  ClientCertificates() {
    connection.setTimeout(3000);
    connection.setCaFile(certificates().caFile());
    connection.setProtocol(secureTLS);
  }
  // Connects to a peer that asks for (and, with required, insists on) a client certificate
  // from the test CA; the peer's view of the client's subject lands in subject_.
  Status connectAsked(bool required) {
    auto options = peerWith();
    options.maxVersion = GetParam().maxVersion;
    options.clientCaFile = certificates().caFile();
    options.requireClientCertificate = required;
    peer_ = std::make_unique<TlsPeer>(options, [this](TlsPeerConnection& c, int) {
      if (!c.startTls()) return;
      subject_ = c.clientSubject();
      c.write("220 welcome\r\n");
      bool closeNotify = false;
      c.readToEnd(&closeNotify);
    });
    Status status = connection.Connect("localhost", peer_->port(), "", 0);
    if (status == kOk) greeting_ = readLine(connection, &status);
    connection.Close();
    peer_->join();
    return status;
  }

  SecureTcp connection;
  Asked asked{connection};
  std::string subject_;
  std::string greeting_;

private:
  std::unique_ptr<TlsPeer> peer_;
};

TEST_P(ClientCertificates, ASetCertificateIsGivenWhenTheServerAsks) {
  ASSERT_EQ(connection.setCertificate(load(certificates().client())), kOk);
  EXPECT_EQ(connectAsked(true), kOk);
  EXPECT_EQ(greeting_, "220 welcome\r\n");
  EXPECT_EQ(asked.requests, 1);
  EXPECT_NE(subject_.find("CN=kivo client"), std::string::npos) << subject_;
}

TEST_P(ClientCertificates, TheCertificateEventCanAnswerTheRequest) {
  asked.answer = load(certificates().client());
  EXPECT_EQ(connectAsked(true), kOk);
  EXPECT_EQ(asked.requests, 1);
  EXPECT_NE(subject_.find("CN=kivo client"), std::string::npos);
  EXPECT_EQ(connection.getCertificate(), asked.answer);
}

TEST_P(ClientCertificates, AServerThatOnlyAsksAcceptsNone) {
  EXPECT_EQ(connectAsked(false), kOk);
  EXPECT_EQ(asked.requests, 1);
  EXPECT_EQ(subject_, "");
  EXPECT_EQ(greeting_, "220 welcome\r\n");
}

TEST_P(ClientCertificates, ARequiredCertificateThatIsMissingFailsTheConnection) {
  EXPECT_EQ(connectAsked(true), makeError(mrNoCertificate));
  EXPECT_EQ(asked.requests, 1);
  EXPECT_EQ(connection.State(), tcpClosed);
  ASSERT_FALSE(asked.errors.empty());
  EXPECT_EQ(asked.errors.back(), mrNoCertificate);
  EXPECT_NE(asked.descriptions.back().find("requires a client certificate"), std::string::npos)
      << asked.descriptions.back();
}

TEST_P(ClientCertificates, ACertificateFromAnUnknownCaIsRefused) {
  ASSERT_EQ(connection.setCertificate(load(certificates().strangerClient())), kOk);
  EXPECT_EQ(connectAsked(true), makeError(mrNoCertificate));
  EXPECT_NE(asked.descriptions.back().find("refused the client certificate"), std::string::npos)
      << asked.descriptions.back();
}

TEST_P(ClientCertificates, ClearCertificateForgetsIt) {
  ASSERT_EQ(connection.setCertificate(load(certificates().client())), kOk);
  EXPECT_EQ(connectAsked(true), kOk);
  ASSERT_EQ(connection.ClearCertificate(), kOk);
  EXPECT_EQ(connection.getCertificate(), nullptr);
  EXPECT_EQ(connectAsked(true), makeError(mrNoCertificate));
  EXPECT_EQ(asked.requests, 2);
}

INSTANTIATE_TEST_SUITE_P(Tls, ClientCertificates,
                         ::testing::Values(VersionCase{"Tls13", 0},
                                           VersionCase{"Tls12", TLS1_2_VERSION}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ClientCertificateRequest, AServerThatDoesNotAskRaisesNoEvent) {
  SecureTcp connection;
  connection.setTimeout(3000);
  connection.setCaFile(certificates().caFile());
  connection.setProtocol(secureTLS);
  Asked asked(connection);
  TlsPeer peer(peerWith(), [](TlsPeerConnection& c, int) {
    if (!c.startTls()) return;
    c.write("220 welcome\r\n");
    bool closeNotify = false;
    c.readToEnd(&closeNotify);
  });
  ASSERT_EQ(connection.Connect("localhost", peer.port(), "", 0), kOk);
  EXPECT_EQ(readLine(connection), "220 welcome\r\n");
  connection.Close();
  peer.join();
  EXPECT_EQ(asked.requests, 0);
}

} // namespace
} // namespace kivo::transport
