// RateLimit: a data connection moves no more than the session's rate budget allows. When the
// budget is spent the transfer stops reading or sending (the server's side of the connection
// then waits in TCP's flow control) and a timer of the loop moves it on once enough has come in.
#include "session/Session.h"
#include "transfer/TransferOperation.h"

#include <algorithm>

namespace kivo::transfer {

size_t TransferOperation::allowance(size_t want) {
  session::RateBudget* budget = session_.rateBudget().get();
  if (budget == nullptr) return want;
  const size_t available = std::min(want, budget->available(session::RateBudget::Clock::now()));
  if (available > 0 || rateTimer_ != 0) return available;
  rateTimer_ = session_.loop().startTimer(budget->waitMs(), [this](uint32_t id) {
    session_.loop().killTimer(id);
    rateTimer_ = 0;
    if (ended() || stage_ != Stage::Open) return;
    if (request_.kind == TransferKind::store)
      onDataSend();
    else
      onDataReceive();
  });
  return 0;
}

void TransferOperation::spend(size_t bytes) {
  if (session::RateBudget* budget = session_.rateBudget().get()) budget->spend(bytes);
}

} // namespace kivo::transfer
