// How the methods run their operations: one path for both engines.
#include "host/FtpImpl.h"

#include <kivoftp/Constants.h>

namespace kivo {
namespace {

// How long the waits that block also in event-driven operation may last.
constexpr int32_t kLentTimeOut = 30000;

// Ends as soon as it starts: a wait for it lasts until every operation called before it has
// ended.
class Turn : public session::Operation {
public:
  explicit Turn(session::Session& session) : Operation(session, true) {}
  void start() override { finish(session::Outcome::ok()); }
  void onReply(const session::Reply&, int32_t) override {}
};

} // namespace

Status Ftp::Impl::refuseWhileBlocked() {
  return blocking() && session.blocked() ? session.reportError(mrBlocked) : 0;
}

Status Ftp::Impl::run(const std::shared_ptr<session::Operation>& operation) {
  return run(operation, session.options().timeOut);
}

Status Ftp::Impl::run(const std::shared_ptr<session::Operation>& operation, int32_t timeoutMs,
                      session::Session::Limit counted) {
  if (operation->blocking()) session.serveIdle();
  BlockedScope scope(session);
  session.start(operation);
  if (!operation->blocking()) return operation->ended() ? operation->result() : 0;
  return session.wait(*operation, timeoutMs, counted);
}

Status Ftp::Impl::awaitTurn() {
  if (!session.busy()) return 0;
  if (session.blocked()) return session.reportError(mrBlocked);
  return runLent(std::make_shared<Turn>(session));
}

Status Ftp::Impl::runLent(const std::shared_ptr<session::Operation>& operation) {
  session.serveIdle();
  BlockedScope scope(session);
  session.start(operation);
  return session.lendWait(*operation, kLentTimeOut);
}

} // namespace kivo
