// The Result and Data rules of the transfer methods.
#include "transfer/Endpoints.h"

#include "common/CodePage.h"
#include "transfer/LocalFile.h"

#include <kivoftp/Constants.h>

#include <algorithm>

namespace kivo::transfer {
namespace {

using Kind = Variant::Kind;

// The bytes of a string (code page) or byte array value; false for other kinds.
bool valueBytes(const Variant& value, std::vector<uint8_t>* out) {
  if (const std::string* text = value.stringTarget()) {
    const std::string bytes = toCodePage(*text, kTextReplacement);
    out->assign(bytes.begin(), bytes.end());
    return true;
  }
  if (const ByteArray* array = value.bytesTarget()) {
    *out = *array;
    return true;
  }
  return false;
}

} // namespace

size_t dataLength(const Variant& value) {
  if (const std::string* text = value.stringTarget())
    return toCodePage(*text, kTextReplacement).size();
  if (const ByteArray* array = value.bytesTarget()) return array->size();
  return 0;
}

bool chooseRetrieveTarget(const Variant& result, RetrieveTarget* out) {
  switch (result.kind()) {
  case Kind::ByteArray:
  case Kind::ByteArrayRef:
  case Kind::NullRef:
    out->kind = RetrieveTarget::Kind::Memory;
    return true;
  case Kind::String:
  case Kind::StringRef:
  case Kind::VariantRef:
    if (dataLength(result) > 0 && result.stringTarget() != nullptr) {
      out->kind = RetrieveTarget::Kind::LocalFile;
      out->path = *result.stringTarget();
      return true;
    }
    if (result.kind() != Kind::StringRef) return false;
    out->kind = RetrieveTarget::Kind::Memory;
    return true;
  case Kind::Object:
  case Kind::ObjectRef:
    out->stream = std::dynamic_pointer_cast<Stream>(result.object());
    if (!out->stream) return false;
    out->kind = RetrieveTarget::Kind::Stream;
    return true;
  default:
    return false;
  }
}

Status chooseStoreSource(const Variant& data, StoreSource* out) {
  *out = StoreSource();
  if (!valueBytes(data, &out->bytes)) return kOk;
  out->size = static_cast<int64_t>(out->bytes.size());
  if (out->bytes.empty() || out->bytes.size() > kFileNameProbeLimit) return kOk;

  const auto end = std::find(out->bytes.begin(), out->bytes.end(), uint8_t{0});
  const std::string name = fromCodePage(std::string(out->bytes.begin(), end));
  int64_t fileSize = 0;
  switch (probeLocalFile(name, &fileSize)) {
  case ProbeResult::Found:
    out->fromFile = true;
    out->path = name;
    out->size = fileSize;
    out->bytes.clear();
    return kOk;
  case ProbeResult::NotFound:
    return kOk;
  case ProbeResult::Failed:
    break;
  }
  return makeError(mrFile);
}

} // namespace kivo::transfer
