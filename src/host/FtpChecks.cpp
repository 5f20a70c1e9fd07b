// Ftp::CheckResume and Ftp::CheckTransfer: argument checks, then the check's operation in a
// lent wait.
#include "host/FtpImpl.h"
#include "transfer/ResumeCheck.h"
#include "transfer/TransferCheck.h"

namespace kivo {
namespace {

// 0 when the check may run; else the reported failure.
kivo::Status refuseCheck(session::Session& s, const std::string& remote, const std::string& local) {
  if (remote.empty()) return s.reportError(mrInvalidParam1);
  if (local.empty()) return s.reportError(mrInvalidParam2);
  if (kivo::Status refused = s.refuseLineBreaks(remote, 0)) return refused;
  if (s.controlConnection().State() != tcpConnected) return s.reportError(mrNotConnected);
  if (s.blocked()) return s.reportError(mrBlocked);
  return 0;
}

} // namespace

Status Ftp::CheckResume(const std::string& remoteFileName, const std::string& localFileName,
                        int64_t* marker, bool upload) {
  if (marker == nullptr) return impl_->session.reportError(mrInvalidParam3);
  *marker = 0;
  session::Session& s = impl_->session;
  if (kivo::Status refused = refuseCheck(s, remoteFileName, localFileName)) return refused;
  auto check = std::make_shared<transfer::ResumeCheck>(s, remoteFileName, localFileName, upload);
  const kivo::Status status = impl_->runLent(check);
  if (!failed(status)) *marker = check->offset();
  return status;
}

Status Ftp::CheckTransfer(const std::string& remoteFileName, const std::string& localFileName,
                          std::string* summary) {
  session::Session& s = impl_->session;
  if (kivo::Status refused = refuseCheck(s, remoteFileName, localFileName)) return refused;
  auto check = std::make_shared<transfer::TransferCheck>(s, remoteFileName, localFileName);
  const kivo::Status status = impl_->runLent(check);
  if (!failed(status) && summary != nullptr) *summary = check->summary();
  return status;
}

} // namespace kivo
