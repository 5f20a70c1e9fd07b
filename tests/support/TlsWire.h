// Fixture of the TLS wire tests: the scripted server presents the test CA's certificate for
// localhost and 127.0.0.1, the Ftp object trusts that CA, and the login runs in the engine
// under test. The certificate receiver records the certificate events.
#pragma once

#include "support/BothEngines.h"
#include "support/ScriptTls.h"
#include "support/TestCertificates.h"

#include <kivoftp/Certificate.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kivo::test {

/// The certificates of the TLS wire tests, made once per test program.
inline const TestCertificates& wireCertificates() {
  static const TestCertificates made;
  return made;
}

/// A server TLS context presenting identity.
inline std::shared_ptr<ScriptTls> serverTls(const PemIdentity& identity,
                                            const std::string& clientCaFile = "",
                                            bool requireClientCertificate = false) {
  ScriptTlsOptions options;
  options.identity = identity;
  options.clientCaFile = clientCaFile;
  options.requireClientCertificate = requireClientCertificate;
  return std::make_shared<ScriptTls>(options);
}

/// Records Authenticate and Certificate; answers them as told.
class CertificateEvents : public FtpEvents {
public:
  struct Judged {
    std::string issuedTo;
    bool trustedRoot;
    bool validDate;
    bool validSignature;
    bool componentVerdict;
  };
  void Authenticate(const std::shared_ptr<kivo::Certificate>& remote, bool trustedRoot,
                    bool validDate, bool validSignature, bool* valid) override {
    judged.push_back(
        {remote ? remote->IssuedTo() : "", trustedRoot, validDate, validSignature, *valid});
    if (answer) *valid = *answer;
  }
  void Certificate() override {
    ++certificateRequests;
    if (onCertificate) onCertificate();
  }

  std::vector<Judged> judged;
  std::optional<bool> answer;
  int certificateRequests = 0;
  std::function<void()> onCertificate;
};

class TlsWire : public BothEngines {
protected:
  void SetUp() override {
    BothEngines::SetUp();
    tls = serverTls(wireCertificates().server());
    server.secureWith(tls);
    ASSERT_EQ(ftp.put_CaFile(wireCertificates().caFile()), 0u);
    ASSERT_EQ(ftp.Advise(&certificateEvents, &certificateCookie), 0u);
  }

  /// Starts the script and logs in with authentication, in the engine under test.
  Status login(int32_t authentication, const std::string& host = "127.0.0.1") {
    EXPECT_EQ(ftp.put_Authentication(authentication), 0u);
    if (eventDriven()) {
      EXPECT_EQ(ftp.put_TimeOut(0), 0u);
    }
    server.start();
    return perform([&] { return ftp.Login(host, "u", "p", "", server.port()); });
  }

  /// Logs in (blocking) to a server of the test's own with authentication, then switches to
  /// the engine under test.
  Status loginTo(ScriptedServer& other, int32_t authentication) {
    EXPECT_EQ(ftp.put_TimeOut(30000), 0u);
    EXPECT_EQ(ftp.put_Authentication(authentication), 0u);
    const Status status = ftp.Login("127.0.0.1", "u", "p", "", other.port());
    if (eventDriven()) {
      EXPECT_EQ(ftp.put_TimeOut(0), 0u);
    }
    return status;
  }

  /// The server side of "USER u" / "PASS p" / 230.
  ScriptedServer& scriptCredentials() { return scriptCredentials(server); }
  static ScriptedServer& scriptCredentials(ScriptedServer& on) {
    return on.expect("USER u").reply("331 pw").expect("PASS p").reply("230 in");
  }

  /// PBSZ and PROT C: an explicit TLS session with clear data connections says so.
  static ScriptedServer& scriptClearData(ScriptedServer& on) {
    return on.expect("PBSZ 0").reply("200 PBSZ=0").expect("PROT C").reply("200 clear");
  }

  /// The server side of an explicit TLS login with protected data (atExplicitNormal).
  ScriptedServer& scriptExplicitNormal() { return scriptExplicitNormal(server); }
  static ScriptedServer& scriptExplicitNormal(ScriptedServer& on) {
    on.reply("220 ready").expect("AUTH TLS-P").reply("234 go").startTls();
    on.expect("PBSZ 0").reply("200 PBSZ=0").expect("PROT P").reply("200 protected");
    return scriptCredentials(on);
  }

  /// The error record's description.
  static std::string recordText() {
    ErrorInfo info;
    return GetErrorInfo(&info) ? info.description : "";
  }

  int32_t controlState() {
    int32_t value = -1;
    ftp.get_State(&value);
    return value;
  }

  /// Runs the loop until the control connection has closed.
  bool closedInTime() {
    return runUntil([&] { return controlState() == tcpClosed; });
  }

  std::shared_ptr<ScriptTls> tls;
  CertificateEvents certificateEvents;
  uint32_t certificateCookie = 0;
};

} // namespace kivo::test
