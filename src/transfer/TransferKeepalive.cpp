// Keepalive during a transfer: with KeepAliveInterval set, a NOOP goes out on the control
// connection each interval while the data connection runs, never before the server has
// accepted the transfer, after its final reply or during an abort. Each NOOP's reply is owed
// in the pipeline (a 200 goes to the NOOP, the final reply to the transfer, whatever their
// order); the transfer ends only once every NOOP has its answer, and the answers are not
// reported: the application never asked for them.
#include "session/Session.h"
#include "transfer/TransferOperation.h"

namespace kivo::transfer {

void TransferOperation::keepAliveWhileOpen() {
  if (finalReplyArrived_ || abortPending()) return;
  keepalive_.start(session_.options().keepAliveInterval, [this] { sendKeepalive(); });
}

void TransferOperation::sendKeepalive() {
  if (ended() || stage_ != Stage::Open) return keepalive_.stop();
  if (!verbAccepted_ || finalReplyArrived_ || abortPending()) return;
  if (failed(session_.pipeline().sendKeepalive(this))) keepalive_.stop();
}

// A server that refuses NOOP during a transfer gets no more of them.
void TransferOperation::onKeepaliveReply(const session::Reply& reply) {
  if (reply.refusal()) keepalive_.stop();
  completeIfDone();
}

} // namespace kivo::transfer
