// The message text of any status, from the transport's message table.
#include "transport/MessageTable.h"

#include <kivoftp/Constants.h>
#include <kivoftp/Status.h>

namespace kivo {
namespace {

// The high half of every status the library makes (makeError).
constexpr Status kLibraryStatus = 0x800A0000u;

// The codes of the resume and transfer checks and of the tree walks, which the socket
// library's table predates.
const char* checkText(uint32_t code) {
  if (code == mrRemoteChanged) return "The file changed since the partial copy was made.";
  if (code == mrVerifyFailed) return "The transferred file does not match the server's file.";
  if (code == mrTreeLimit) return "The tree walk went past its bounds.";
  return nullptr;
}

} // namespace

std::string MessageText(Status status) {
  if (!failed(status)) return "";
  if ((status & 0xFFFF0000u) != kLibraryStatus) return "Unknown Error";
  if (const char* text = checkText(errorCode(status))) return text;
  return transport::messageText(static_cast<int32_t>(errorCode(status))).value_or("Unknown Error");
}

} // namespace kivo
