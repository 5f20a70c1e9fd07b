// LogoutOperation: Logout gives up a transfer in flight and sends "QUIT" at once. In blocking
// operation it waits at most 3000 ms for the server to close, then aborts the connection. Refusals are not reported, and from now
// until the next Login the connection's errors fire no event. The password and account of
// the session are wiped.
#pragma once

#include "session/Operation.h"

namespace kivo::security {

class LogoutOperation : public session::Operation {
public:
  /// How long a blocking Logout waits for the server's close.
  static constexpr int32_t kCloseWaitMs = 3000;

  LogoutOperation(session::Session& session, bool blocking) : Operation(session, blocking) {}

  void start() override;
  void onReply(const session::Reply& reply, int32_t answered) override;
  void onControlLost(session::Outcome why) override;
  void onTimeout(session::Outcome why) override;
  bool waitOver() const override;
  Status result() const override { return 0; }
};

} // namespace kivo::security
