// Outcome: how an operation, or a step of one, ended. Errors are values: whoever ends an
// operation says what it ended with and how the failure reaches the application; the session
// reports it once.
#pragma once

#include <kivoftp/Status.h>

#include <cstdint>
#include <string>

namespace kivo::session {

struct Outcome {
  /// How a failure reaches the application.
  enum class Report {
    Announce,   ///< the Error event (unless muted) and the thread's error record
    RecordOnly, ///< the error record, no event
    Told,       ///< nothing more: a component's own Error event already told it
  };

  Status status = 0;
  /// The error record's description; empty: the code's message text.
  std::string text;
  Report report = Report::Announce;

  bool failed() const { return kivo::failed(status); }

  static Outcome ok() { return {}; }
  /// An error of the object itself: Error event and record.
  static Outcome error(int32_t code, std::string text = {}) {
    return {makeError(static_cast<uint32_t>(code)), std::move(text), Report::Announce};
  }
  /// An error recorded without an event.
  static Outcome recorded(int32_t code) {
    return {makeError(static_cast<uint32_t>(code)), {}, Report::RecordOnly};
  }
  /// A component's status, passed on unchanged; the component raised its own Error event.
  static Outcome component(Status status) { return {status, {}, Report::Told}; }
  /// A component's failure whose Error event has told it already: its text goes to the error
  /// record.
  static Outcome relayed(int32_t code, std::string text) {
    return {makeError(static_cast<uint32_t>(code)), std::move(text), Report::RecordOnly};
  }
};

} // namespace kivo::session
