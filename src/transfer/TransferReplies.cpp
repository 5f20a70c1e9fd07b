// The replies of a transfer: the prelude's answers, the passive endpoint, the restart offset,
// the opening 150, the final reply, and refusals.
#include "session/Session.h"
#include "transfer/ReplySizes.h"
#include "transfer/TransferOperation.h"

#include <kivoftp/Constants.h>

namespace kivo::transfer {

using session::Outcome;
using session::Reply;

void TransferOperation::onReply(const Reply& reply, int32_t answered) {
  if (reply.refusal()) return onRefusal(reply, answered);
  if (reply.code == 226 && answered == request_.command) return onFinalReply(reply);
  report(reply);
  react(reply, answered);
  completeIfDone();
}

// Refusals are reported with ftpError. While an abort runs none is an error; a refused SIZE
// only leaves the size unknown; a refusal after a failure on this side is that failure's
// consequence; every other refusal ends the transfer with mrProtocol and the server's text.
void TransferOperation::onRefusal(const Reply& reply, int32_t answered) {
  report(reply);
  if (abortPending() || answered == ftpAbort) {
    // Nothing more of this transfer goes out; without a data connection it is over.
    session_.pipeline().dropQueued(this);
    if (answered == request_.command) finalReplyArrived_ = true;
    if (stage_ == Stage::Setup) return onDataClosed();
    return completeIfDone();
  }
  if (answered == ftpSize) {
    request_.transferSize = 0;
    return stop(ftpSize);
  }
  if (answered == ftpExtendedPassive && fallBackToPassive(reply)) return;
  if (localFailure_.failed() && answered == request_.command) {
    finalReplyArrived_ = true;
    finalReply_ = reply;
    return completeIfDone();
  }
  session_.pipeline().dropQueued(this);
  // A data connection whose TLS handshake or certificate check failed says why better than
  // the server's refusal that follows.
  if (dataError_ == mrNoSecurity || dataError_ == mrNoCertificate)
    return tearDown(Outcome::relayed(dataError_, dataErrorText_));
  tearDown(Outcome::error(mrProtocol, reply.text));
}

void TransferOperation::react(const Reply& reply, int32_t answered) {
  session::Session& s = session_;
  switch (reply.code) {
  case 150:
    verbAccepted_ = true;
    if (request_.kind == TransferKind::retrieve && request_.transferSize == 0)
      request_.transferSize = sizeFromOpeningReply(reply.text);
    if (stage_ == Stage::Setup && !s.options().passive) adoptAccepted();
    if (ended()) return;
    startUploadIfReady();
    return stop(answered);
  case 200:
    if (answered == ftpType) s.noteRepresentation(answered, s.options().type);
    if (answered == ftpFileStructure) s.noteRepresentation(answered, s.options().fileStructure);
    if (answered == ftpTransferMode) s.noteRepresentation(answered, s.options().transferMode);
    return release();
  case 202:
    return release();
  case 213:
    request_.transferSize = sizeFromSizeReply(reply.text);
    return release();
  case 227:
    if (answered == ftpPassive) return onPassiveReply(reply);
    return stop(answered);
  case 229:
    if (answered == ftpExtendedPassive) return onExtendedPassiveReply(reply);
    return stop(answered);
  case 332:
    queue("ACCT", ftpAccount, s.login().account.view(), true);
    return release();
  case 350:
    release();
    if (ended() || answered != ftpRestart || !s.options().passive || stage_ != Stage::Setup) return;
    if (Status connected = connectPassive(); failed(connected))
      tearDown(Outcome::component(connected));
    return;
  default:
    return stop(answered);
  }
}

// The final reply of the verb: kept until the data connection has closed and the teardown has
// run, then reported (TransferEnd.cpp).
void TransferOperation::onFinalReply(const Reply& reply) {
  finalReplyArrived_ = true;
  finalReply_ = reply;
  if (stage_ == Stage::Setup && !session_.options().passive) {
    // Active mode: the server's connection may wait in the listener still.
    adoptAccepted();
    if (ended()) return;
    if (stage_ == Stage::Setup) {
      // The server reports a transfer over a data connection it never made.
      report(reply);
      return tearDown(Outcome::error(mrProtocol));
    }
  }
  if (stage_ == Stage::Setup) onDataClosed();
  completeIfDone();
}

} // namespace kivo::transfer
