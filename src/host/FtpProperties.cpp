#include "host/FtpImpl.h"
#include "transfer/DataPortRange.h"

#include <strings.h>

namespace kivo {
namespace {

bool isFtpLevelProxy(int32_t type) {
  return type >= ftpProxySiteHost && type <= ftpProxyPipe;
}

// Hands a held value to the caller of a property get.
template <typename T, typename V> Status copyOut(T* out, const V& value) {
  *out = value;
  return 0;
}

// Keeps the value of a property put.
template <typename T> Status store(T& field, T value) {
  field = std::move(value);
  return 0;
}

} // namespace

Status Ftp::get_Allocate(bool* out) const {
  return copyOut(out, impl_->session.options.allocate);
}
Status Ftp::put_Allocate(bool value) {
  return store(impl_->session.options.allocate, value);
}
Status Ftp::get_FileStructure(int32_t* out) const {
  return copyOut(out, impl_->session.options.fileStructure);
}
Status Ftp::put_FileStructure(int32_t value) {
  return store(impl_->session.options.fileStructure, value);
}
Status Ftp::get_Listing(std::shared_ptr<ListEntries>* out) const {
  return copyOut(out, impl_->session.listing);
}
// A missing collection is refused; the held one stays.
Status Ftp::put_Listing(std::shared_ptr<ListEntries> value) {
  if (!value) return impl_->session.reportError(mrInvalidParam1);
  impl_->session.listing = std::move(value);
  return 0;
}
Status Ftp::get_Passive(bool* out) const {
  return copyOut(out, impl_->session.options.passive);
}
Status Ftp::put_Passive(bool value) {
  return store(impl_->session.options.passive, value);
}
Status Ftp::get_StoreType(int32_t* out) const {
  return copyOut(out, impl_->session.options.storeType);
}
Status Ftp::put_StoreType(int32_t value) {
  return store(impl_->session.options.storeType, value);
}
Status Ftp::get_TimeOut(int32_t* out) const {
  return copyOut(out, impl_->session.options.timeOut);
}
Status Ftp::put_TimeOut(int32_t value) {
  impl_->session.putTimeOut(value);
  return 0;
}
Status Ftp::get_TransferMode(int32_t* out) const {
  return copyOut(out, impl_->session.options.transferMode);
}
Status Ftp::put_TransferMode(int32_t value) {
  return store(impl_->session.options.transferMode, value);
}
Status Ftp::get_Type(int32_t* out) const {
  return copyOut(out, impl_->session.options.type);
}
// Any value is kept; ftpZip also makes the zip component the first time.
Status Ftp::put_Type(int32_t value) {
  impl_->session.options.type = value;
  if (value == ftpZip) impl_->makeZipComponent();
  return 0;
}
Status Ftp::get_MaxExtractSize(int64_t* out) const {
  return copyOut(out, impl_->maxExtractSize);
}
Status Ftp::put_MaxExtractSize(int64_t value) {
  if (value < 0) return impl_->session.reportError(mrInvalidParam1);
  impl_->maxExtractSize = value;
  if (impl_->zipComponent) impl_->zipComponent->put_MaxExtractSize(value);
  return 0;
}
Status Ftp::get_Blocked(bool* out) const {
  return copyOut(out, impl_->session.blocked);
}
Status Ftp::get_LocalAddress(std::string* out) const {
  return copyOut(out, impl_->session.controlConnection.LocalAddress());
}
Status Ftp::get_LocalPort(int32_t* out) const {
  const session::Session& s = impl_->session;
  return copyOut(out,
                 isFtpLevelProxy(s.proxy.type) ? s.login.port : s.controlConnection.LocalPort());
}
Status Ftp::get_RemoteAddress(std::string* out) const {
  const session::Session& s = impl_->session;
  return copyOut(out, isFtpLevelProxy(s.proxy.type) ? s.login.host
                                                    : s.controlConnection.RemoteAddress());
}
Status Ftp::get_RemotePort(int32_t* out) const {
  return copyOut(out, impl_->session.controlConnection.RemotePort());
}
// Between blocking calls nobody reads the control connection: a server's close is noticed
// here, when the application asks.
Status Ftp::get_State(int32_t* out) const {
  if (impl_->session.options.timeOut != 0 && !impl_->session.blocked) impl_->session.serveIdle();
  return copyOut(out, impl_->session.controlConnection.State());
}
Status Ftp::get_ProxyType(int32_t* out) const {
  return copyOut(out, impl_->session.proxy.type);
}
Status Ftp::put_ProxyType(int32_t value) {
  return store(impl_->session.proxy.type, value);
}
Status Ftp::get_ProxyHost(std::string* out) const {
  return copyOut(out, impl_->session.proxy.host);
}
Status Ftp::put_ProxyHost(const std::string& value) {
  return store(impl_->session.proxy.host, value);
}
Status Ftp::get_ProxyUsername(std::string* out) const {
  return copyOut(out, impl_->session.proxy.username);
}
Status Ftp::put_ProxyUsername(const std::string& value) {
  if (kivo::Status refused = impl_->session.refuseLineBreaks(value, 0)) return refused;
  return store(impl_->session.proxy.username, value);
}
Status Ftp::get_ProxyPassword(std::string* out) const {
  return copyOut(out, impl_->session.proxy.password.text());
}
Status Ftp::put_ProxyPassword(const std::string& value) {
  if (kivo::Status refused = impl_->session.refuseLineBreaks(value, 0)) return refused;
  impl_->session.proxy.password = value;
  return 0;
}
Status Ftp::get_ProxyPort(int32_t* out) const {
  return copyOut(out, impl_->session.proxy.port);
}
Status Ftp::put_ProxyPort(int32_t value) {
  return store(impl_->session.proxy.port, value);
}
Status Ftp::get_UseIpSync(bool* out) const {
  return copyOut(out, impl_->session.options.useIpSync);
}
Status Ftp::put_UseIpSync(bool value) {
  return store(impl_->session.options.useIpSync, value);
}
Status Ftp::get_UseControlAddressForPassive(bool* out) const {
  return copyOut(out, impl_->session.options.useControlAddressForPassive);
}
Status Ftp::put_UseControlAddressForPassive(bool value) {
  return store(impl_->session.options.useControlAddressForPassive, value);
}
Status Ftp::get_Overwrite(bool* out) const {
  return copyOut(out, impl_->session.options.overwrite);
}
Status Ftp::put_Overwrite(bool value) {
  return store(impl_->session.options.overwrite, value);
}
Status Ftp::get_SendBufferSize(int32_t* out) const {
  return copyOut(out, impl_->session.dataConnection.SendBufferSize());
}
Status Ftp::put_SendBufferSize(int32_t value) {
  return impl_->session.dataConnection.setSendBufferSize(value);
}
Status Ftp::get_ReceiveBufferSize(int32_t* out) const {
  return copyOut(out, impl_->session.dataConnection.ReceiveBufferSize());
}
Status Ftp::put_ReceiveBufferSize(int32_t value) {
  return impl_->session.dataConnection.setReceiveBufferSize(value);
}
Status Ftp::get_Authentication(int32_t* out) const {
  return copyOut(out, impl_->session.options.authentication);
}
Status Ftp::put_Authentication(int32_t value) {
  return impl_->session.putAuthentication(value);
}
// A new key for the next hashed logins; the mask state they advance stays as it is.
Status Ftp::put_SecretKey(const std::string& value) {
  impl_->hashLogin.setSecretKey(value);
  return 0;
}
Status Ftp::get_Protocol(int32_t* out) const {
  return copyOut(out, impl_->session.options.protocol);
}
// A value outside ProtocolConstants is never stored: a later Authentication would hand it to
// a connection that cannot secure itself with it.
Status Ftp::put_Protocol(int32_t value) {
  if (value < secureAuto || value > secureNone) return impl_->session.reportError(mrInvalidParam1);
  impl_->session.putProtocol(value);
  return 0;
}
Status Ftp::get_Security(int32_t* out) const {
  return copyOut(out, impl_->session.controlConnection.Security());
}
Status Ftp::put_Security(int32_t value) {
  impl_->session.controlConnection.setSecurity(value);
  impl_->session.dataConnection.setSecurity(value);
  return 0;
}
Status Ftp::get_Certificate(std::shared_ptr<kivo::Certificate>* out) const {
  return copyOut(out, impl_->session.controlConnection.getCertificate());
}
Status Ftp::put_Certificate(std::shared_ptr<kivo::Certificate> value) {
  if (kivo::Status status = impl_->session.controlConnection.setCertificate(value); failed(status))
    return status;
  impl_->session.dataConnection.setCertificate(value);
  return 0;
}
// Both connections forget it: a data connection must not go on presenting a certificate the
// application has let go of.
Status Ftp::ClearCertificate() {
  impl_->session.controlConnection.ClearCertificate();
  impl_->session.dataConnection.ClearCertificate();
  return 0;
}
Status Ftp::get_CaFile(std::string* out) const {
  return copyOut(out, impl_->session.options.caFile);
}
Status Ftp::put_CaFile(const std::string& value) {
  impl_->session.controlConnection.setCaFile(value);
  impl_->session.dataConnection.setCaFile(value);
  return store(impl_->session.options.caFile, value);
}
Status Ftp::get_LocalDataPort(std::string* out) const {
  return copyOut(out, impl_->session.dataPorts.text);
}
Status Ftp::put_LocalDataPort(const std::string& value) {
  const transfer::DataPortRange range = transfer::DataPortRange::parse(value);
  session::DataPorts& ports = impl_->session.dataPorts;
  ports.text = value;
  ports.low = range.low;
  ports.high = range.high;
  ports.next = range.next;
  return 0;
}
Status Ftp::get_UsePassiveReplyAddress(bool* out) const {
  return copyOut(out, impl_->session.options.usePassiveReplyAddress);
}
Status Ftp::put_UsePassiveReplyAddress(bool value) {
  return store(impl_->session.options.usePassiveReplyAddress, value);
}
Status Ftp::get_ReplyTimeOut(int32_t* out) const {
  return copyOut(out, impl_->session.options.replyTimeOut);
}
Status Ftp::put_ReplyTimeOut(int32_t value) {
  return store(impl_->session.options.replyTimeOut, value < 0 ? 0 : value);
}
Status Ftp::get_MemoryLimit(int64_t* out) const {
  return copyOut(out, impl_->session.options.memoryLimit);
}
Status Ftp::put_MemoryLimit(int64_t value) {
  return store(impl_->session.options.memoryLimit, value < 0 ? int64_t{0} : value);
}
Status Ftp::get_ZeroCopy(bool* out) const {
  return copyOut(out, impl_->session.options.zeroCopy);
}
Status Ftp::put_ZeroCopy(bool value) {
  return store(impl_->session.options.zeroCopy, value);
}
Status Ftp::get_RateLimit(int64_t* out) const {
  const std::shared_ptr<session::RateBudget>& budget = impl_->session.rateBudget;
  return copyOut(out, budget ? budget->rate() : int64_t{0});
}
Status Ftp::put_RateLimit(int64_t value) {
  impl_->session.rateBudget = value > 0 ? std::make_shared<session::RateBudget>(value) : nullptr;
  return kOk;
}
Status Ftp::get_SizeFromListing(bool* out) const {
  return copyOut(out, impl_->session.options.sizeFromListing);
}
Status Ftp::put_SizeFromListing(bool value) {
  return store(impl_->session.options.sizeFromListing, value);
}
Status Ftp::get_KeepAliveInterval(int32_t* out) const {
  return copyOut(out, impl_->session.options.keepAliveInterval);
}
Status Ftp::put_KeepAliveInterval(int32_t value) {
  return store(impl_->session.options.keepAliveInterval, value < 0 ? 0 : value);
}
Status Ftp::get_ConnectLimit(int32_t* out) const {
  return copyOut(out, impl_->session.options.connectLimit);
}
Status Ftp::put_ConnectLimit(int32_t value) {
  return store(impl_->session.options.connectLimit, value < 0 ? 0 : value);
}
Status Ftp::get_GreetingTimeOut(int32_t* out) const {
  return copyOut(out, impl_->session.options.greetingTimeOut);
}
Status Ftp::put_GreetingTimeOut(int32_t value) {
  return store(impl_->session.options.greetingTimeOut, value < 0 ? 0 : value);
}
Status Ftp::get_Busy(bool* out) const {
  return copyOut(out, impl_->session.busy());
}
Status Ftp::get_UseSslShutdown(bool* out) const {
  return copyOut(out, impl_->session.options.useSslShutdown);
}
Status Ftp::put_UseSslShutdown(bool value) {
  return store(impl_->session.options.useSslShutdown, value);
}

Status Ftp::get_ExtendedPassive(bool* out) const {
  return copyOut(out, impl_->session.options.extendedPassive);
}
Status Ftp::put_ExtendedPassive(bool value) {
  return store(impl_->session.options.extendedPassive, value);
}
Status Ftp::get_NegotiateFeatures(bool* out) const {
  return copyOut(out, impl_->session.options.negotiateFeatures);
}
Status Ftp::put_NegotiateFeatures(bool value) {
  return store(impl_->session.options.negotiateFeatures, value);
}
// RFC 3659 names MLST and MLSD together by the MLST feature.
Status Ftp::HasFeature(const std::string& name, bool* out) const {
  const session::FeatureSet& offered = impl_->session.features.offered;
  const bool machineListing = strcasecmp(name.c_str(), "MLSD") == 0 && offered.has("MLST");
  return copyOut(out, machineListing || offered.has(name));
}
Status Ftp::get_Utf8Names(bool* out) const {
  return copyOut(out, impl_->session.pipeline().utf8Names());
}

} // namespace kivo
