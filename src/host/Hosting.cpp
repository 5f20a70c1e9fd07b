// The life of an Ftp object: construction with its companions, activation, the zip component
// made on demand, persistence of the seven stored properties, and release.
#include "host/Diagnostics.h"
#include "host/FtpImpl.h"
#include "host/PropertyStream.h"

#include <istream>
#include <ostream>

namespace kivo {
namespace {

host::PersistedProperties persisted(const Ftp& ftp) {
  host::PersistedProperties values;
  ftp.get_TimeOut(&values.timeOut);
  ftp.get_Passive(&values.passive);
  ftp.get_Allocate(&values.allocate);
  ftp.get_FileStructure(&values.fileStructure);
  ftp.get_StoreType(&values.storeType);
  ftp.get_TransferMode(&values.transferMode);
  ftp.get_Type(&values.type);
  return values;
}

// A stream read without fault: each value goes through its put, in stream order, as if the
// application had set it. A faulty stream changes nothing.
Status restore(Ftp& ftp, host::StreamFault fault, const host::PersistedProperties& values) {
  if (fault != host::StreamFault::None) return host::streamStatus(fault);
  ftp.put_TimeOut(values.timeOut);
  ftp.put_Passive(values.passive);
  ftp.put_Allocate(values.allocate);
  ftp.put_FileStructure(values.fileStructure);
  ftp.put_StoreType(values.storeType);
  ftp.put_TransferMode(values.transferMode);
  ftp.put_Type(values.type);
  return kOk;
}

} // namespace

// The companions (the Listing collection, the control and data connections and the listener)
// are members of the session and are made with it. The only way their making fails is memory
// running out; the constructor then throws std::bad_alloc and nothing half-made remains.
Ftp::Impl::Impl() {
  activate();
}

void Ftp::Impl::activate() {
  session.activate();
  hashLogin.setSecretKey(security::defaultSecretKey());
}

void Ftp::Impl::makeZipComponent() {
  if (zipComponent) return;
  zipComponent = transport::ZipComponent::create();
  if (!zipComponent) {
    host::showDiagnostic(host::kFatalCaption, "KivoZip.dll not registered on System");
    return;
  }
  zipComponent->put_MaxExtractSize(maxExtractSize);
}

Ftp::Ftp() : impl_(std::make_unique<Impl>()) {}

Ftp::~Ftp() = default;

Status Ftp::Save(std::ostream& out) const {
  return host::saveProperties(persisted(*this), out);
}

Status Ftp::Save(std::vector<uint8_t>* out) const {
  const host::PropertyBytes bytes = host::encodeProperties(persisted(*this));
  out->assign(bytes.begin(), bytes.end());
  return kOk;
}

Status Ftp::Load(std::istream& in) {
  host::PersistedProperties values;
  const host::StreamFault fault = host::loadProperties(in, &values);
  return restore(*this, fault, values);
}

Status Ftp::Load(const std::vector<uint8_t>& bytes) {
  host::PersistedProperties values;
  const host::StreamFault fault = host::decodeProperties(bytes.data(), bytes.size(), &values);
  return restore(*this, fault, values);
}

} // namespace kivo
