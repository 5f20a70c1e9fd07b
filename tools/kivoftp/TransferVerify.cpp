#include "TransferVerify.h"

#include "TerminalText.h"

#include <unistd.h>

namespace kivoftp {

kivo::Status verifyResume(FtpSession& session, const std::string& subject,
                          const std::string& remoteName, const std::string& localPath,
                          bool upload) {
  int64_t marker = 0;
  return session.run(Stage::Command, subject, [&](kivo::Ftp& ftp) {
    return ftp.CheckResume(remoteName, localPath, &marker, upload);
  });
}

kivo::Status verifyTransfer(FtpSession& session, const Options& options, const std::string& subject,
                            const std::string& remoteName, const std::string& localPath,
                            std::ostream& out) {
  std::string summary;
  const kivo::Status status = session.run(Stage::Command, subject, [&](kivo::Ftp& ftp) {
    return ftp.CheckTransfer(remoteName, localPath, &summary);
  });
  if (kivo::errorCode(status) == static_cast<uint32_t>(kivo::mrVerifyFailed))
    return session.refuse(Stage::Command, subject, status,
                          "verification failed: " + session.failure().reason);
  if (!kivo::failed(status) && !options.quiet && !options.json)
    out << "verified " << forDescriptor(STDOUT_FILENO, localPath) << ": " << summary << "\n";
  return status;
}

} // namespace kivoftp
