#include "host/FtpImpl.h"
#include "transfer/DataPortRange.h"

#include <strings.h>

#include <algorithm>
#include <string>
#include <type_traits>

namespace kivo {
namespace {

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

/// How a property put takes a value of type T.
template <typename T> using In = std::conditional_t<std::is_scalar_v<T>, T, const T&>;

} // namespace

// The properties that only hold their value: name, type and where the session keeps it.
#define KIVO_STORED_PROPERTIES(X)                                                                  \
  X(Allocate, bool, settings().allocate)                                                           \
  X(FileStructure, int32_t, settings().fileStructure)                                              \
  X(Passive, bool, settings().passive)                                                             \
  X(StoreType, int32_t, settings().storeType)                                                      \
  X(TransferMode, int32_t, settings().transferMode)                                                \
  X(ProxyType, int32_t, proxySettings().type)                                                      \
  X(ProxyHost, std::string, proxySettings().host)                                                  \
  X(ProxyPort, int32_t, proxySettings().port)                                                      \
  X(UseIpSync, bool, settings().useIpSync)                                                         \
  X(UseControlAddressForPassive, bool, settings().useControlAddressForPassive)                     \
  X(Overwrite, bool, settings().overwrite)                                                         \
  X(UsePassiveReplyAddress, bool, settings().usePassiveReplyAddress)                               \
  X(ZeroCopy, bool, settings().zeroCopy)                                                           \
  X(SizeFromListing, bool, settings().sizeFromListing)                                             \
  X(UseSslShutdown, bool, settings().useSslShutdown)                                               \
  X(ExtendedPassive, bool, settings().extendedPassive)                                             \
  X(NegotiateFeatures, bool, settings().negotiateFeatures)

// The same for the properties that keep a negative value as 0.
#define KIVO_NON_NEGATIVE_PROPERTIES(X)                                                            \
  X(ReplyTimeOut, int32_t, settings().replyTimeOut)                                                \
  X(MemoryLimit, int64_t, settings().memoryLimit)                                                  \
  X(KeepAliveInterval, int32_t, settings().keepAliveInterval)                                      \
  X(ConnectLimit, int32_t, settings().connectLimit)                                                \
  X(GreetingTimeOut, int32_t, settings().greetingTimeOut)

#define KIVO_STORED(Name, Type, field)                                                             \
  Status Ftp::get_##Name(Type* out) const {                                                        \
    return copyOut(out, impl_->session.field);                                                     \
  }                                                                                                \
  Status Ftp::put_##Name(In<Type> value) {                                                         \
    return store(impl_->session.field, Type(value));                                               \
  }
#define KIVO_NON_NEGATIVE(Name, Type, field)                                                       \
  Status Ftp::get_##Name(Type* out) const {                                                        \
    return copyOut(out, impl_->session.field);                                                     \
  }                                                                                                \
  Status Ftp::put_##Name(Type value) {                                                             \
    return store(impl_->session.field, std::max(Type{0}, value));                                  \
  }

KIVO_STORED_PROPERTIES(KIVO_STORED)
KIVO_NON_NEGATIVE_PROPERTIES(KIVO_NON_NEGATIVE)

#undef KIVO_STORED
#undef KIVO_NON_NEGATIVE
#undef KIVO_STORED_PROPERTIES
#undef KIVO_NON_NEGATIVE_PROPERTIES

Status Ftp::get_Listing(std::shared_ptr<ListEntries>* out) const {
  return copyOut(out, impl_->session.listing());
}
// A missing collection is refused; the held one stays.
Status Ftp::put_Listing(std::shared_ptr<ListEntries> value) {
  if (!value) return impl_->session.reportError(mrInvalidParam1);
  impl_->session.setListing(std::move(value));
  return 0;
}
Status Ftp::get_TimeOut(int32_t* out) const {
  return copyOut(out, impl_->session.options().timeOut);
}
Status Ftp::put_TimeOut(int32_t value) {
  impl_->session.putTimeOut(value);
  return 0;
}
Status Ftp::get_Type(int32_t* out) const {
  return copyOut(out, impl_->session.options().type);
}
// Any value is kept; ftpZip also makes the zip component the first time.
Status Ftp::put_Type(int32_t value) {
  impl_->session.settings().type = value;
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
  return copyOut(out, impl_->session.blocked());
}
Status Ftp::get_LocalAddress(std::string* out) const {
  return copyOut(out, impl_->session.controlConnection().LocalAddress());
}
Status Ftp::get_LocalPort(int32_t* out) const {
  const session::Session& s = impl_->session;
  return copyOut(out, session::isFtpLevelProxy(s.proxy().type) ? s.login().port
                                                               : s.controlConnection().LocalPort());
}
Status Ftp::get_RemoteAddress(std::string* out) const {
  const session::Session& s = impl_->session;
  return copyOut(out, session::isFtpLevelProxy(s.proxy().type)
                          ? s.login().host
                          : s.controlConnection().RemoteAddress());
}
Status Ftp::get_RemotePort(int32_t* out) const {
  return copyOut(out, impl_->session.controlConnection().RemotePort());
}
// Between blocking calls nobody reads the control connection: a server's close is noticed
// here, when the application asks.
Status Ftp::get_State(int32_t* out) const {
  if (impl_->session.options().timeOut != 0 && !impl_->session.blocked())
    impl_->session.serveIdle();
  return copyOut(out, impl_->session.controlConnection().State());
}
Status Ftp::get_ProxyUsername(std::string* out) const {
  return copyOut(out, impl_->session.proxy().username);
}
Status Ftp::put_ProxyUsername(const std::string& value) {
  if (kivo::Status refused = impl_->session.refuseLineBreaks(value, 0)) return refused;
  return store(impl_->session.proxySettings().username, value);
}
Status Ftp::get_ProxyPassword(std::string* out) const {
  return copyOut(out, impl_->session.proxy().password.view());
}
Status Ftp::put_ProxyPassword(const std::string& value) {
  if (kivo::Status refused = impl_->session.refuseLineBreaks(value, 0)) return refused;
  impl_->session.proxySettings().password.assign(value);
  return 0;
}
Status Ftp::get_SendBufferSize(int32_t* out) const {
  return copyOut(out, impl_->session.dataConnection().SendBufferSize());
}
Status Ftp::put_SendBufferSize(int32_t value) {
  return impl_->session.dataConnection().setSendBufferSize(value);
}
Status Ftp::get_ReceiveBufferSize(int32_t* out) const {
  return copyOut(out, impl_->session.dataConnection().ReceiveBufferSize());
}
Status Ftp::put_ReceiveBufferSize(int32_t value) {
  return impl_->session.dataConnection().setReceiveBufferSize(value);
}
Status Ftp::get_Authentication(int32_t* out) const {
  return copyOut(out, impl_->session.options().authentication);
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
  return copyOut(out, impl_->session.options().protocol);
}
// A value outside ProtocolConstants is never stored: a later Authentication would hand it to
// a connection that cannot secure itself with it.
Status Ftp::put_Protocol(int32_t value) {
  if (value < secureAuto || value > secureNone) return impl_->session.reportError(mrInvalidParam1);
  impl_->session.putProtocol(value);
  return 0;
}
Status Ftp::get_Security(int32_t* out) const {
  return copyOut(out, impl_->session.controlConnection().Security());
}
Status Ftp::put_Security(int32_t value) {
  impl_->session.controlConnection().setSecurity(value);
  impl_->session.dataConnection().setSecurity(value);
  return 0;
}
Status Ftp::get_Certificate(std::shared_ptr<kivo::Certificate>* out) const {
  return copyOut(out, impl_->session.controlConnection().getCertificate());
}
Status Ftp::put_Certificate(std::shared_ptr<kivo::Certificate> value) {
  if (kivo::Status status = impl_->session.controlConnection().setCertificate(value);
      failed(status))
    return status;
  impl_->session.dataConnection().setCertificate(value);
  return 0;
}
// Both connections forget it: a data connection must not go on presenting a certificate the
// application has let go of.
Status Ftp::ClearCertificate() {
  impl_->session.controlConnection().ClearCertificate();
  impl_->session.dataConnection().ClearCertificate();
  return 0;
}
Status Ftp::get_CaFile(std::string* out) const {
  return copyOut(out, impl_->session.options().caFile);
}
Status Ftp::put_CaFile(const std::string& value) {
  impl_->session.controlConnection().setCaFile(value);
  impl_->session.dataConnection().setCaFile(value);
  return store(impl_->session.settings().caFile, value);
}
Status Ftp::get_LocalDataPort(std::string* out) const {
  return copyOut(out, impl_->session.dataPorts().text);
}
Status Ftp::put_LocalDataPort(const std::string& value) {
  const transfer::DataPortRange range = transfer::DataPortRange::parse(value);
  session::DataPorts ports = impl_->session.dataPorts();
  ports.text = value;
  ports.low = range.low;
  ports.high = range.high;
  ports.next = range.next;
  impl_->session.setDataPorts(std::move(ports));
  return 0;
}
Status Ftp::get_RateLimit(int64_t* out) const {
  const std::shared_ptr<session::RateBudget>& budget = impl_->session.rateBudget();
  return copyOut(out, budget ? budget->rate() : int64_t{0});
}
Status Ftp::put_RateLimit(int64_t value) {
  impl_->session.setRateBudget(value > 0 ? std::make_shared<session::RateBudget>(value) : nullptr);
  return kOk;
}
Status Ftp::get_Busy(bool* out) const {
  return copyOut(out, impl_->session.busy());
}

// RFC 3659 names MLST and MLSD together by the MLST feature.
Status Ftp::HasFeature(const std::string& name, bool* out) const {
  const session::FeatureSet& offered = impl_->session.features().offered;
  const bool machineListing = strcasecmp(name.c_str(), "MLSD") == 0 && offered.has("MLST");
  return copyOut(out, machineListing || offered.has(name));
}
Status Ftp::get_Utf8Names(bool* out) const {
  return copyOut(out, impl_->session.pipeline().utf8Names());
}

} // namespace kivo
