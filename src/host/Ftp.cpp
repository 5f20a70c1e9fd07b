#include "host/FtpImpl.h"
#include "security/Login.h"

namespace kivo {

Ftp::Impl::Impl() {
  session.setLoginHooks(security::makeLoginReactions(session));
  dataTransfer = &transfer::DataTransfer::install(session);
}

Ftp::Ftp() : impl_(std::make_unique<Impl>()) {}
Ftp::~Ftp() = default;

Status Ftp::Advise(FtpEvents* receiver, uint32_t* cookie) {
  return impl_->session.advise(receiver, cookie);
}
Status Ftp::Unadvise(uint32_t cookie) {
  return impl_->session.unadvise(cookie);
}

Status Ftp::Login(const std::string& remoteName, const std::string& user,
                  const std::string& password, const std::string& account, int32_t remotePort) {
  return security::login(impl_->session, remoteName, user, password, account, remotePort);
}
Status Ftp::Logout() {
  return security::logout(impl_->session);
}
Status Ftp::Abort() {
  return impl_->session.abort();
}
Status Ftp::About() {
  return 0;
}

Status Ftp::ChangeDirectoryUp() {
  return impl_->session.changeDirectoryUp();
}
Status Ftp::Command(const std::string& ftpCommand, Variant* result) {
  return impl_->session.command(ftpCommand, result);
}
Status Ftp::Delete(const std::string& pathName) {
  return impl_->session.deleteFile(pathName);
}
Status Ftp::Help(Variant* result, const std::string& command) {
  return impl_->session.help(result, command);
}
Status Ftp::MakeDirectory(const std::string& pathName) {
  return impl_->session.makeDirectory(pathName);
}
Status Ftp::NoOperation() {
  return impl_->session.noOperation();
}
Status Ftp::RemoveDirectory(const std::string& pathName) {
  return impl_->session.removeDirectory(pathName);
}
Status Ftp::Rename(const std::string& fromFileName, const std::string& toFileName) {
  return impl_->session.rename(fromFileName, toFileName);
}
Status Ftp::Site(const std::string& modifier, Variant* result) {
  return impl_->session.site(modifier, result);
}
Status Ftp::Status(Variant* result, const std::string& pathName) {
  return impl_->session.status(result, pathName);
}
Status Ftp::StructureMount(const std::string& pathName) {
  return impl_->session.structureMount(pathName);
}

Status Ftp::Retrieve(const std::string& remoteFileName, Variant* result, int32_t marker,
                     int32_t markerHigh) {
  return impl_->dataTransfer->retrieve(remoteFileName, result, marker, markerHigh);
}
Status Ftp::Store(const std::string& remoteFileName, const Variant& data, int32_t marker,
                  int32_t markerHigh) {
  return impl_->dataTransfer->store(remoteFileName, data, marker, markerHigh);
}
Status Ftp::List(const std::string& pathName) {
  return impl_->dataTransfer->list(pathName);
}
Status Ftp::NameList(const std::string& pathName) {
  return impl_->dataTransfer->nameList(pathName);
}
Status Ftp::AbortCommand() {
  return impl_->dataTransfer->abortCommand();
}
Status Ftp::get_LocalDataPort(std::string* out) const {
  return impl_->dataTransfer->getLocalDataPort(out);
}
Status Ftp::put_LocalDataPort(const std::string& value) {
  return impl_->dataTransfer->putLocalDataPort(value);
}
Status Ftp::get_UsePassiveReplyAddress(bool* out) const {
  *out = impl_->dataTransfer->usePassiveReplyAddress();
  return 0;
}
Status Ftp::put_UsePassiveReplyAddress(bool value) {
  impl_->dataTransfer->setUsePassiveReplyAddress(value);
  return 0;
}

Status Ftp::Trace(const Variant& result, bool send, bool receive, const std::string& sendPrompt,
                  const std::string& receivePrompt) {
  return impl_->session.controlConnection.Trace(result, send, receive, sendPrompt, receivePrompt);
}
Status Ftp::RawTrace(const Variant& result, bool send, bool receive, const std::string& sendPrompt,
                     const std::string& receivePrompt, bool displayIp, bool displayTime) {
  return impl_->session.controlConnection.RawTrace(result, send, receive, sendPrompt, receivePrompt,
                                                   displayIp, displayTime);
}

} // namespace kivo
