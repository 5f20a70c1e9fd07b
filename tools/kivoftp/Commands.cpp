// The commands of kivoftp that work on names, run on a logged-in session.
#include "Commands.h"

#include "PathForms.h"
#include "TerminalText.h"

#include <kivoftp/Constants.h>

#include <unistd.h>

namespace kivoftp {
namespace {

// Sends one verb on each name of the plan and confirms each; stops at the first refusal.
kivo::Status onNames(FtpSession& session, const Invocation& invocation, const TransferPlan& job,
                     kivo::Status (kivo::Ftp::*method)(const std::string&), const char* done,
                     std::ostream& out) {
  for (const std::string& name : job.names) {
    kivo::Status status = session.run(Stage::Command, shownPath(job.directory, name),
                                      [&](kivo::Ftp& ftp) { return (ftp.*method)(name); });
    if (kivo::failed(status)) return status;
    if (!invocation.options.quiet) out << done << " " << forDescriptor(STDOUT_FILENO, name) << "\n";
  }
  return 0;
}

// mkdir -p: makes each missing directory on the way. A directory that exists already is
// found by changing into it; the session then goes back where it was.
kivo::Status makeParents(FtpSession& session, const Invocation& invocation, const TransferPlan& job,
                         const std::string& path, std::ostream& out) {
  std::string start;
  if (auto status = session.printDirectory(&start); kivo::failed(status)) return status;
  for (const std::string& prefix : pathPrefixes(path)) {
    kivo::Status made = session.run(Stage::Command, shownPath(job.directory, prefix),
                                    [&](kivo::Ftp& ftp) { return ftp.MakeDirectory(prefix); });
    if (!kivo::failed(made)) {
      if (!invocation.options.quiet)
        out << "created " << forDescriptor(STDOUT_FILENO, prefix) << "\n";
      continue;
    }
    const Failure refusal = session.failure();
    if (kivo::failed(session.changeDirectory(prefix))) {
      session.refuse(refusal.stage, refusal.subject, refusal.status, refusal.reason);
      return refusal.status;
    }
    if (auto status = session.changeDirectory(start); kivo::failed(status)) return status;
  }
  return 0;
}

std::string upperCase(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

} // namespace

kivo::Status pwdCommand(FtpSession& session, const Invocation&, const TransferPlan&,
                        std::ostream& out) {
  std::string directory;
  kivo::Status status = session.printDirectory(&directory);
  if (!kivo::failed(status)) out << forDescriptor(STDOUT_FILENO, directory) << "\n";
  return status;
}

kivo::Status mkdirCommand(FtpSession& session, const Invocation& invocation,
                          const TransferPlan& job, std::ostream& out) {
  if (!invocation.options.parents)
    return onNames(session, invocation, job, &kivo::Ftp::MakeDirectory, "created", out);
  for (const std::string& name : job.names)
    if (auto status = makeParents(session, invocation, job, name, out); kivo::failed(status))
      return status;
  return 0;
}

kivo::Status enterMakingDirectory(FtpSession& session, const Invocation& invocation,
                                  const std::string& directory, std::ostream& out) {
  if (!kivo::failed(session.changeDirectory(directory))) return 0;
  // Only a refusal says the directory may be missing; a lost connection stays the failure.
  if (kivo::errorCode(session.failure().status) != kivo::mrProtocol)
    return session.failure().status;
  // What was made is said as text, never into JSON output.
  Invocation telling = invocation;
  telling.options.quiet = telling.options.quiet || telling.options.json;
  if (auto status = makeParents(session, telling, TransferPlan{}, directory, out);
      kivo::failed(status))
    return status;
  return session.changeDirectory(directory);
}

kivo::Status rmdirCommand(FtpSession& session, const Invocation& invocation,
                          const TransferPlan& job, std::ostream& out) {
  return onNames(session, invocation, job, &kivo::Ftp::RemoveDirectory, "removed", out);
}

kivo::Status rmCommand(FtpSession& session, const Invocation& invocation, const TransferPlan& job,
                       std::ostream& out) {
  return onNames(session, invocation, job, &kivo::Ftp::Delete, "deleted", out);
}

kivo::Status mvCommand(FtpSession& session, const Invocation& invocation, const TransferPlan& job,
                       std::ostream& out) {
  const std::string& from = job.names.at(0);
  const std::string& to = job.names.at(1);
  kivo::Status status = session.run(Stage::Command, shownPath(job.directory, from),
                                    [&](kivo::Ftp& ftp) { return ftp.Rename(from, to); });
  if (!kivo::failed(status) && !invocation.options.quiet)
    out << "renamed " << forDescriptor(STDOUT_FILENO, from) << " to "
        << forDescriptor(STDOUT_FILENO, to) << "\n";
  return status;
}

// Sends each raw command in turn and prints its reply; stops at the first refusal.
kivo::Status quoteCommand(FtpSession& session, const Invocation& invocation, const TransferPlan&,
                          std::ostream& out) {
  for (size_t i = 1; i < invocation.arguments.size(); ++i)
    if (auto status = rawCommand(session, invocation.arguments[i], out); kivo::failed(status))
      return status;
  return 0;
}

kivo::Status rawCommand(FtpSession& session, const std::string& line, std::ostream& out) {
  std::string reply;
  // Only the verb names the command in a message: its argument may be a password.
  const std::string verb = line.substr(0, line.find(' '));
  const kivo::Status status = session.command(verb, line, &reply);
  if (!kivo::failed(status)) {
    out << printableReply(reply);
    return status;
  }
  // A raw command leaves the transfer type as it is; servers that count SIZE only in binary
  // type refuse it in ASCII, which is the type a session starts in.
  if (upperCase(verb) == "SIZE" && kivo::errorCode(status) == kivo::mrProtocol &&
      upperCase(session.failure().reason).find("ASCII") != std::string::npos)
    session.noteFailure("the server refuses SIZE in ASCII type; try quote TYPE I first");
  return status;
}

std::string printableReply(const std::string& reply) {
  std::string text;
  if (isTerminal(STDOUT_FILENO)) {
    text = escapeControls(reply, LineEnds::Keep);
  } else {
    text.reserve(reply.size());
    for (size_t i = 0; i < reply.size(); ++i)
      if (reply[i] != '\r' || i + 1 == reply.size() || reply[i + 1] != '\n')
        text.push_back(reply[i]);
  }
  if (!text.empty() && text.back() != '\n') text.push_back('\n');
  return text;
}

} // namespace kivoftp
