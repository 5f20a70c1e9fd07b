// The message text of any status, from the transport's message table.
#include "transport/MessageTable.h"

#include <kivoftp/Status.h>

namespace kivo {
namespace {

// The high half of every status the library makes (makeError).
constexpr Status kLibraryStatus = 0x800A0000u;

} // namespace

std::string MessageText(Status status) {
  if (!failed(status)) return "";
  if ((status & 0xFFFF0000u) != kLibraryStatus) return "Unknown Error";
  return transport::messageText(static_cast<int32_t>(errorCode(status))).value_or("Unknown Error");
}

} // namespace kivo
