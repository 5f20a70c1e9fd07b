#include "transfer/CheckOperation.h"

#include "session/Session.h"

#include <kivoftp/Constants.h>

namespace kivo::transfer {

void CheckOperation::queueBinaryType() {
  const int32_t held = session_.representation().type;
  if (held != ftpImage && held != ftpZip) queue("TYPE", ftpType, "I");
}

bool CheckOperation::takeTypeReply(const session::Reply& reply, int32_t answered) {
  if (answered != ftpType) return false;
  if (reply.refusal()) {
    refuse(reply);
  } else {
    session_.noteRepresentation(ftpType, ftpImage);
    release();
  }
  return true;
}

} // namespace kivo::transfer
