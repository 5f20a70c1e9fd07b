// CommandOperation: the methods that send one command (or RNFR and RNTO) and, in blocking
// operation, wait for the reply that ends them; some bind a Result that receives the whole
// text of the first reply.
#pragma once

#include "common/Secret.h"
#include "common/VariantSink.h"
#include "session/Operation.h"

#include <kivoftp/Variant.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kivo::session {

class CommandOperation : public Operation {
public:
  struct Command {
    std::string verb;
    int32_t code = 0;
    std::string argument;
    /// The whole line of a command that carries a secret (the application's own PASS or
    /// ACCT), in the code page, instead of verb and argument; the one copy the object keeps.
    std::shared_ptr<const Secret> secretLine = {};
  };

  /// expected: the reply that ends a blocking wait (0: any reply from 200 to 399). The
  /// Command text of Command may be empty (nothing is sent then).
  CommandOperation(Session& session, bool blocking, std::vector<Command> commands,
                   int32_t expected);

  /// Binds the caller's Result to the first reply; false for a kind it cannot take. The
  /// target must stay alive until the reply has arrived (or the operation has ended).
  bool bindResult(Variant& result);

  void start() override;
  void onReply(const Reply& reply, int32_t answered) override;
  void onTimeout(Outcome why) override;
  void onControlLost(Outcome why) override;
  bool waitOver() const override { return satisfied_ || ended(); }

private:
  void react(const Reply& reply, int32_t answered);
  void noteDirectory(const Reply& reply, int32_t answered);
  void endIfDone();

  std::vector<Command> commands_;
  int32_t expected_;
  VariantSink result_;
  bool resultPending_ = false;
  bool satisfied_ = false;
};

} // namespace kivo::session
