#include "TransferVerify.h"

#include "PathForms.h"
#include "TerminalText.h"

#include <kivoftp/Constants.h>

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
                            const std::string& shown, std::ostream& out) {
  std::string summary;
  const kivo::Status status = session.run(Stage::Command, subject, [&](kivo::Ftp& ftp) {
    return ftp.CheckTransfer(remoteName, localPath, &summary);
  });
  if (kivo::errorCode(status) == static_cast<uint32_t>(kivo::mrVerifyFailed))
    return session.refuse(Stage::Command, subject, status,
                          "verification failed: " + session.failure().reason);
  if (!kivo::failed(status) && !options.quiet && !options.json)
    out << "verified " << forDescriptor(STDOUT_FILENO, shown) << ": " << summary << "\n";
  return status;
}

kivo::Status checkUploadedSize(FtpSession& session, const std::string& subject,
                               const std::string& remoteName, int64_t sent) {
  std::string reply;
  const kivo::Status asked = session.command(subject, "SIZE " + remoteName, &reply);
  if (kivo::errorCode(asked) == static_cast<uint32_t>(kivo::mrProtocol)) return 0;
  if (kivo::failed(asked)) return asked;
  const std::optional<int64_t> size = sizeFromReply(reply);
  if (!size || *size == sent) return 0;
  return session.refuse(Stage::Command, subject, kivo::makeError(kivo::mrVerifyFailed),
                        "verification failed: the server has " + std::to_string(*size) +
                            " bytes, " + std::to_string(sent) + " were sent",
                        kExitVerify);
}

} // namespace kivoftp
