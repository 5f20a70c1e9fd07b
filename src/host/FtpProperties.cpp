#include "host/FtpImpl.h"

namespace kivo {
namespace {

bool isFtpLevelProxy(int32_t type) {
  return type >= ftpProxySiteHost && type <= ftpProxyPipe;
}

} // namespace

Status Ftp::get_Allocate(bool* out) const {
  *out = impl_->session.options.allocate;
  return 0;
}
Status Ftp::put_Allocate(bool value) {
  impl_->session.options.allocate = value;
  return 0;
}
Status Ftp::get_Directory(std::string* out) {
  return impl_->session.getDirectory(out);
}
Status Ftp::put_Directory(const std::string& value) {
  return impl_->session.putDirectory(value);
}
Status Ftp::get_FileStructure(int32_t* out) const {
  *out = impl_->session.options.fileStructure;
  return 0;
}
Status Ftp::put_FileStructure(int32_t value) {
  impl_->session.options.fileStructure = value;
  return 0;
}
Status Ftp::get_Listing(std::shared_ptr<ListEntries>* out) const {
  *out = impl_->session.listing;
  return 0;
}
// A missing collection is refused; the held one stays.
Status Ftp::put_Listing(std::shared_ptr<ListEntries> value) {
  if (!value) return impl_->session.reportError(mrInvalidParam1);
  impl_->session.listing = std::move(value);
  return 0;
}
Status Ftp::get_Passive(bool* out) const {
  *out = impl_->session.options.passive;
  return 0;
}
Status Ftp::put_Passive(bool value) {
  impl_->session.options.passive = value;
  return 0;
}
Status Ftp::get_StoreType(int32_t* out) const {
  *out = impl_->session.options.storeType;
  return 0;
}
Status Ftp::put_StoreType(int32_t value) {
  impl_->session.options.storeType = value;
  return 0;
}
Status Ftp::get_TimeOut(int32_t* out) const {
  *out = impl_->session.options.timeOut;
  return 0;
}
Status Ftp::put_TimeOut(int32_t value) {
  impl_->session.putTimeOut(value);
  return 0;
}
Status Ftp::get_TransferMode(int32_t* out) const {
  *out = impl_->session.options.transferMode;
  return 0;
}
Status Ftp::put_TransferMode(int32_t value) {
  impl_->session.options.transferMode = value;
  return 0;
}
Status Ftp::get_Type(int32_t* out) const {
  *out = impl_->session.options.type;
  return 0;
}
Status Ftp::put_Type(int32_t value) {
  impl_->session.options.type = value;
  return 0;
}
Status Ftp::get_Blocked(bool* out) const {
  *out = impl_->session.blocked;
  return 0;
}
Status Ftp::get_LocalAddress(std::string* out) const {
  *out = impl_->session.controlConnection.LocalAddress();
  return 0;
}
Status Ftp::get_LocalPort(int32_t* out) const {
  const session::Session& s = impl_->session;
  *out = isFtpLevelProxy(s.proxy.type) ? s.login.port : s.controlConnection.LocalPort();
  return 0;
}
Status Ftp::get_RemoteAddress(std::string* out) const {
  const session::Session& s = impl_->session;
  *out = isFtpLevelProxy(s.proxy.type) ? s.login.host : s.controlConnection.RemoteAddress();
  return 0;
}
Status Ftp::get_RemotePort(int32_t* out) const {
  *out = impl_->session.controlConnection.RemotePort();
  return 0;
}
Status Ftp::get_Restart(bool* out) {
  return impl_->session.getRestart(out);
}
Status Ftp::get_State(int32_t* out) const {
  *out = impl_->session.controlConnection.State();
  return 0;
}
Status Ftp::get_System(std::string* out) {
  return impl_->session.getSystem(out);
}
Status Ftp::get_ProxyType(int32_t* out) const {
  *out = impl_->session.proxy.type;
  return 0;
}
Status Ftp::put_ProxyType(int32_t value) {
  impl_->session.proxy.type = value;
  return 0;
}
Status Ftp::get_ProxyHost(std::string* out) const {
  *out = impl_->session.proxy.host;
  return 0;
}
Status Ftp::put_ProxyHost(const std::string& value) {
  impl_->session.proxy.host = value;
  return 0;
}
Status Ftp::get_ProxyUsername(std::string* out) const {
  *out = impl_->session.proxy.username;
  return 0;
}
Status Ftp::put_ProxyUsername(const std::string& value) {
  if (kivo::Status refused = impl_->session.refuseLineBreaks(value, 0)) return refused;
  impl_->session.proxy.username = value;
  return 0;
}
Status Ftp::get_ProxyPassword(std::string* out) const {
  *out = impl_->session.proxy.password;
  return 0;
}
Status Ftp::put_ProxyPassword(const std::string& value) {
  if (kivo::Status refused = impl_->session.refuseLineBreaks(value, 0)) return refused;
  impl_->session.proxy.password = value;
  return 0;
}
Status Ftp::get_ProxyPort(int32_t* out) const {
  *out = impl_->session.proxy.port;
  return 0;
}
Status Ftp::put_ProxyPort(int32_t value) {
  impl_->session.proxy.port = value;
  return 0;
}
Status Ftp::get_UseIpSync(bool* out) const {
  *out = impl_->session.options.useIpSync;
  return 0;
}
Status Ftp::put_UseIpSync(bool value) {
  impl_->session.options.useIpSync = value;
  return 0;
}
Status Ftp::get_UseControlAddressForPassive(bool* out) const {
  *out = impl_->session.options.useControlAddressForPassive;
  return 0;
}
Status Ftp::put_UseControlAddressForPassive(bool value) {
  impl_->session.options.useControlAddressForPassive = value;
  return 0;
}
Status Ftp::get_Overwrite(bool* out) const {
  *out = impl_->session.options.overwrite;
  return 0;
}
Status Ftp::put_Overwrite(bool value) {
  impl_->session.options.overwrite = value;
  return 0;
}
Status Ftp::get_SendBufferSize(int32_t* out) const {
  *out = impl_->session.dataConnection.SendBufferSize();
  return 0;
}
Status Ftp::put_SendBufferSize(int32_t value) {
  return impl_->session.dataConnection.setSendBufferSize(value);
}
Status Ftp::get_ReceiveBufferSize(int32_t* out) const {
  *out = impl_->session.dataConnection.ReceiveBufferSize();
  return 0;
}
Status Ftp::put_ReceiveBufferSize(int32_t value) {
  return impl_->session.dataConnection.setReceiveBufferSize(value);
}
Status Ftp::get_Authentication(int32_t* out) const {
  *out = impl_->session.options.authentication;
  return 0;
}
Status Ftp::put_Authentication(int32_t value) {
  return impl_->session.putAuthentication(value);
}
Status Ftp::get_Protocol(int32_t* out) const {
  *out = impl_->session.options.protocol;
  return 0;
}
Status Ftp::put_Protocol(int32_t value) {
  impl_->session.putProtocol(value);
  return 0;
}
Status Ftp::get_Security(int32_t* out) const {
  *out = impl_->session.controlConnection.Security();
  return 0;
}
Status Ftp::put_Security(int32_t value) {
  impl_->session.controlConnection.setSecurity(value);
  impl_->session.dataConnection.setSecurity(value);
  return 0;
}
Status Ftp::get_Certificate(std::shared_ptr<kivo::Certificate>* out) const {
  *out = impl_->session.controlConnection.getCertificate();
  return 0;
}
Status Ftp::put_Certificate(std::shared_ptr<kivo::Certificate> value) {
  if (kivo::Status status = impl_->session.controlConnection.setCertificate(value); failed(status))
    return status;
  impl_->session.dataConnection.setCertificate(value);
  return 0;
}
Status Ftp::ClearCertificate() {
  impl_->session.controlConnection.ClearCertificate();
  return 0;
}
Status Ftp::get_UseSslShutdown(bool* out) const {
  *out = impl_->session.options.useSslShutdown;
  return 0;
}
Status Ftp::put_UseSslShutdown(bool value) {
  impl_->session.options.useSslShutdown = value;
  return 0;
}

} // namespace kivo
