// CheckOperation: what the transfer checks share. Their sizes and checksums are those of the
// bytes as stored, which servers give only in binary type (pyftpdlib and proftpd refuse SIZE in
// ASCII): a check first sends "TYPE I" unless the server holds it already.
#pragma once

#include "session/Operation.h"

namespace kivo::transfer {

class CheckOperation : public session::Operation {
public:
  explicit CheckOperation(session::Session& session) : Operation(session, true) {}

protected:
  /// Queues "TYPE I" when the server is not believed to hold a binary type.
  void queueBinaryType();
  /// Handles the reply to that TYPE (true when it was one): the type is noted, or the check
  /// fails with the server's refusal.
  bool takeTypeReply(const session::Reply& reply, int32_t answered);
};

} // namespace kivo::transfer
