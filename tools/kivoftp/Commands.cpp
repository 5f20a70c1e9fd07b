// The commands of kivoftp that work on names, run on a logged-in session.
#include "Commands.h"

namespace kivoftp {
namespace {

// Sends one verb on the name after the URL and prints a confirmation.
kivo::Status onName(FtpSession& session, const Invocation& invocation,
                    kivo::Status (kivo::Ftp::*method)(const std::string&), const char* done,
                    std::ostream& out) {
  const std::string& name = invocation.arguments.at(1);
  kivo::Status status = session.run([&](kivo::Ftp& ftp) { return (ftp.*method)(name); });
  if (!kivo::failed(status) && !invocation.options.quiet) out << done << " " << name << "\n";
  return status;
}

} // namespace

kivo::Status pwdCommand(FtpSession& session, const Invocation&, const TransferPlan&,
                        std::ostream& out) {
  std::string directory;
  kivo::Status status =
      session.runWaiting([&](kivo::Ftp& ftp) { return ftp.get_Directory(&directory); });
  if (!kivo::failed(status)) out << directory << "\n";
  return status;
}

kivo::Status mkdirCommand(FtpSession& session, const Invocation& invocation, const TransferPlan&,
                          std::ostream& out) {
  return onName(session, invocation, &kivo::Ftp::MakeDirectory, "created", out);
}

kivo::Status rmdirCommand(FtpSession& session, const Invocation& invocation, const TransferPlan&,
                          std::ostream& out) {
  return onName(session, invocation, &kivo::Ftp::RemoveDirectory, "removed", out);
}

kivo::Status rmCommand(FtpSession& session, const Invocation& invocation, const TransferPlan&,
                       std::ostream& out) {
  return onName(session, invocation, &kivo::Ftp::Delete, "deleted", out);
}

kivo::Status mvCommand(FtpSession& session, const Invocation& invocation, const TransferPlan&,
                       std::ostream& out) {
  const std::string& from = invocation.arguments.at(1);
  const std::string& to = invocation.arguments.at(2);
  kivo::Status status = session.run([&](kivo::Ftp& ftp) { return ftp.Rename(from, to); });
  if (!kivo::failed(status) && !invocation.options.quiet)
    out << "renamed " << from << " to " << to << "\n";
  return status;
}

// Sends each raw command in turn and prints its reply; stops at the first refusal.
kivo::Status quoteCommand(FtpSession& session, const Invocation& invocation, const TransferPlan&,
                          std::ostream& out) {
  for (size_t i = 1; i < invocation.arguments.size(); ++i) {
    kivo::Variant reply = std::string();
    kivo::Status status =
        session.run([&](kivo::Ftp& ftp) { return ftp.Command(invocation.arguments[i], &reply); });
    if (kivo::failed(status)) return status;
    out << printableReply(*reply.stringTarget());
  }
  return 0;
}

std::string printableReply(const std::string& reply) {
  std::string text;
  text.reserve(reply.size());
  for (size_t i = 0; i < reply.size(); ++i) {
    if (reply[i] == '\r' && i + 1 < reply.size() && reply[i + 1] == '\n') continue;
    text.push_back(reply[i]);
  }
  if (!text.empty() && text.back() != '\n') text.push_back('\n');
  return text;
}

} // namespace kivoftp
