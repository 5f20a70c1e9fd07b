// The transfer's stage changes, each shown in the control connection's trace.
#include "session/Session.h"
#include "transfer/TransferOperation.h"

#include <string>

namespace kivo::transfer {

void TransferOperation::enter(Stage stage) {
  if (stage == stage_) return;
  session_.controlConnection().traceNote(std::string("transfer: ") + nameOf(stage_) + " -> " +
                                         nameOf(stage));
  stage_ = stage;
}

const char* TransferOperation::nameOf(Stage stage) {
  switch (stage) {
  case Stage::Setup:
    return "setup";
  case Stage::Open:
    return "open";
  case Stage::Finished:
    return "finished";
  }
  return "";
}

} // namespace kivo::transfer
