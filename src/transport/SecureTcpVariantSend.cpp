// Send of a variant value: a byte array as it is, a string in the library's code page.
#include "transport/SecureTcpImpl.h"

#include "common/CodePage.h"

namespace kivo::transport {

Status SecureTcp::Send(const Variant& data, int32_t flags, bool urgent, int32_t* count) {
  (void)flags;
  int32_t ignored = 0;
  if (count == nullptr) count = &ignored;
  if (const ByteArray* bytes = data.bytesTarget())
    return impl_->send(bytes->data(), bytes->size(), urgent, count, false);
  if (const std::string* text = data.stringTarget()) {
    std::string wire = toCodePage(*text, kTextReplacement);
    return impl_->send(reinterpret_cast<const uint8_t*>(wire.data()), wire.size(), urgent, count,
                       false);
  }
  *count = 0;
  return impl_->fail(mrInvalidParam1);
}

} // namespace kivo::transport
