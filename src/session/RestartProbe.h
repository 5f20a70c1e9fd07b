// RestartProbe: the Restart get. "REST 100" asks whether the server restarts transfers; when
// it does, "REST 0" puts its offset back. Each answer is reported with ftpOk or ftpError and
// is no error of the method; the answer is kept until the next Login.
#pragma once

#include "session/Operation.h"

namespace kivo::session {

class RestartProbe : public Operation {
public:
  explicit RestartProbe(Session& session) : Operation(session, true) {}

  void start() override;
  void onReply(const Reply& reply, int32_t answered) override;

private:
  enum class Step { Asking, Resetting };
  Step step_ = Step::Asking;
};

} // namespace kivo::session
