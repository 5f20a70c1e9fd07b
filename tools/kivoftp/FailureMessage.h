// The line kivoftp prints when something fails: what failed (host:port, a path), why in a
// person's words, then the library's code.
#pragma once

#include "ExitCodes.h"

#include <kivoftp/Status.h>

#include <string>

namespace kivoftp {

/// One failure as the tool saw it.
struct Failure {
  Stage stage = Stage::Command;
  /// What failed: "host:port" (connecting), the host (logging in), a remote or local path.
  std::string subject;
  /// The library's status; 0 for a local problem the tool found itself.
  kivo::Status status = 0;
  /// Why: the library's description (a server's reply text for a refusal), or the tool's own.
  std::string reason;
  /// The exit status this failure asks for; kExitOk: the one its stage and status give.
  ExitCode exitCode = kExitOk;
  /// The message has been printed already (the shell prints each failure as it happens).
  bool reported = false;
  /// What the user may do about it, a line of its own after the message ("" for none).
  std::string note = {};
};

/// The reason in a person's words: for a failed connection or name lookup a short phrase
/// ("connection refused"); otherwise the library's text with its line ends folded into one line.
/// An empty text falls back on kivo::MessageText.
std::string reasonText(kivo::Status status, const std::string& libraryText);

/// "kivoftp: " then what failed and why, then " (error N)" for a library status; control
/// characters escaped, no line end. For example
/// "kivoftp: cannot connect to 127.0.0.1:2121: connection refused (error 10061)". A note
/// follows on a line of its own, also after "kivoftp: ".
std::string failureMessage(const Failure& failure);

/// The exit status for the failure: its own when it names one; a download the library found
/// short ("Download incomplete: ...") and a transfer the server answers with 426 (cut) are
/// incomplete transfers; otherwise by stage and status.
ExitCode exitCodeFor(const Failure& failure);

} // namespace kivoftp
