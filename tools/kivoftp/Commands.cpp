// The commands of kivoftp, run on a logged-in session.
#include "Commands.h"

#include <functional>
#include <map>

namespace kivoftp {
namespace {

using Arguments = std::vector<std::string>;
using CommandRunner =
    std::function<kivo::Status(FtpSession&, const Arguments&, bool quiet, std::ostream&)>;

kivo::Status printDirectory(FtpSession& session, const Arguments&, bool, std::ostream& out) {
  std::string directory;
  kivo::Status status =
      session.runWaiting([&](kivo::Ftp& ftp) { return ftp.get_Directory(&directory); });
  if (!kivo::failed(status)) out << directory << "\n";
  return status;
}

// A command that sends one verb on one name and prints a confirmation.
CommandRunner onName(kivo::Status (kivo::Ftp::*method)(const std::string&), int32_t command,
                     std::string done) {
  return [=](FtpSession& session, const Arguments& names, bool quiet, std::ostream& out) {
    kivo::Status status =
        session.run([&](kivo::Ftp& ftp) { return (ftp.*method)(names[0]); }, {command});
    if (!kivo::failed(status) && !quiet) out << done << " " << names[0] << "\n";
    return status;
  };
}

kivo::Status rename(FtpSession& session, const Arguments& names, bool quiet, std::ostream& out) {
  kivo::Status status = session.run([&](kivo::Ftp& ftp) { return ftp.Rename(names[0], names[1]); },
                                    {kivo::ftpRenameFrom, kivo::ftpRenameTo});
  if (!kivo::failed(status) && !quiet) out << "renamed " << names[0] << " to " << names[1] << "\n";
  return status;
}

// Sends each raw command in turn and prints its reply; stops at the first refusal.
kivo::Status quote(FtpSession& session, const Arguments& commands, bool, std::ostream& out) {
  for (const std::string& command : commands) {
    kivo::Variant reply = std::string();
    kivo::Status status = session.run([&](kivo::Ftp& ftp) { return ftp.Command(command, &reply); },
                                      {kivo::ftpUserCommand});
    if (kivo::failed(status)) return status;
    out << printableReply(*reply.stringTarget());
  }
  return 0;
}

const std::map<std::string, CommandRunner>& runners() {
  static const std::map<std::string, CommandRunner> table = {
      {"pwd", printDirectory},
      {"mkdir", onName(&kivo::Ftp::MakeDirectory, kivo::ftpMakeDirectory, "created")},
      {"rmdir", onName(&kivo::Ftp::RemoveDirectory, kivo::ftpRemoveDirectory, "removed")},
      {"rm", onName(&kivo::Ftp::Delete, kivo::ftpDelete, "deleted")},
      {"mv", rename},
      {"quote", quote},
  };
  return table;
}

} // namespace

kivo::Status runCommand(FtpSession& session, const std::string& command,
                        const std::vector<std::string>& arguments, bool quiet, std::ostream& out) {
  Arguments afterUrl(arguments.begin() + 1, arguments.end());
  return runners().at(command)(session, afterUrl, quiet, out);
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
