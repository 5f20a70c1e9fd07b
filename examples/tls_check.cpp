// Logs in with explicit TLS ("AUTH TLS", then PBSZ/PROT P) and judges the server's certificate
// in the Authenticate event: the library's checks of the chain, the dates and the signature,
// and here also a pin to the SHA-256 fingerprint given on the command line.
//
//   tls_check HOST USER PASSWORD [FINGERPRINT] [PORT]
#include <kivoftp/kivoftp.h>

#include <cstdlib>
#include <iostream>

namespace {

class CertificateCheck : public kivo::FtpEvents {
public:
  explicit CertificateCheck(std::string pinned) : pinned_(std::move(pinned)) {}

  void Authenticate(const std::shared_ptr<kivo::Certificate>& certificate, bool trustedRoot,
                    bool validDate, bool validSignature, bool* valid) override {
    std::cout << "server certificate: " << certificate->IssuedTo() << "\n"
              << "  issued by " << certificate->IssuedBy() << ", valid until "
              << certificate->ValidTo() << "\n"
              << "  SHA-256 " << certificate->Fingerprint() << "\n";
    // What is stored in *valid decides: accept only a certificate that passed the library's
    // three checks and, when a fingerprint was given, is that one.
    const bool pinnedMatches = pinned_.empty() || certificate->Fingerprint() == pinned_;
    *valid = trustedRoot && validDate && validSignature && pinnedMatches;
  }

private:
  std::string pinned_;
};

} // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::cerr << "usage: tls_check HOST USER PASSWORD [FINGERPRINT] [PORT]\n";
    return 2;
  }
  kivo::Ftp ftp;
  CertificateCheck check(argc > 4 ? argv[4] : "");
  uint32_t cookie = 0;
  ftp.Advise(&check, &cookie);
  ftp.put_Authentication(kivo::atExplicitNormal); // control and data connections under TLS
  ftp.put_Protocol(kivo::secureTLS);              // TLS 1.2 or 1.3
  ftp.put_Security(kivo::secureNormal);           // every check on (the default)
  const int32_t port = argc > 5 ? std::atoi(argv[5]) : 21;
  const kivo::Status status = ftp.Login(argv[1], argv[2], argv[3], "", port);
  if (kivo::failed(status)) {
    std::cerr << "secure login failed (error " << kivo::errorCode(status)
              << "): " << kivo::MessageText(status) << "\n";
    return 1;
  }
  std::cout << "logged in over TLS\n";
  ftp.Logout();
  ftp.Unadvise(cookie);
  return 0;
}
