// The Ftp facade: argument checks, the busy marker, and the operation each method runs.
#include "host/FtpImpl.h"
#include "security/LoginOperation.h"
#include "security/LogoutOperation.h"
#include "session/CommandLine.h"
#include "session/CommandOperation.h"
#include "session/RestartProbe.h"
#include "transfer/TransferRequests.h"

#include "common/CodePage.h"

#include <kivoftp/Stream.h>

namespace kivo {
namespace {

using session::CommandOperation;

std::shared_ptr<CommandOperation> oneCommand(Ftp::Impl& impl, std::string verb, int32_t code,
                                             std::string argument, int32_t expected) {
  return std::make_shared<CommandOperation>(
      impl.session, impl.blocking(),
      std::vector<CommandOperation::Command>{{std::move(verb), code, std::move(argument)}},
      expected);
}

// A command whose first reply goes into the caller's Result. A Result of a kind that cannot
// take the text fails with resultError (returned in event-driven operation only when
// failAlways).
Status resultCommand(Ftp::Impl& impl, std::shared_ptr<CommandOperation> operation, Variant* result,
                     int32_t resultError, bool failAlways) {
  if (result == nullptr || !operation->bindResult(*result)) {
    const kivo::Status status = impl.session.reportError(resultError);
    return failAlways || impl.blocking() ? status : 0;
  }
  if (kivo::Status refused = impl.refuseWhileBlocked()) return refused;
  return impl.run(operation);
}

} // namespace

Status Ftp::Advise(FtpEvents* receiver, uint32_t* cookie) {
  return impl_->session.advise(receiver, cookie);
}
Status Ftp::Unadvise(uint32_t cookie) {
  return impl_->session.unadvise(cookie);
}

Status Ftp::Login(const std::string& remoteName, const std::string& user,
                  const std::string& password, const std::string& account, int32_t remotePort) {
  session::Session& s = impl_->session;
  const std::string* given[] = {&remoteName, &user, &password, &account};
  for (int32_t i = 0; i < 4; ++i)
    if (kivo::Status refused = s.refuseLineBreaks(*given[i], i)) return refused;
  if (kivo::Status refused = impl_->refuseWhileBlocked()) return refused;
  security::LoginOperation::Arguments arguments;
  arguments.remoteName = remoteName;
  arguments.user = user;
  arguments.password.assign(password);
  arguments.account.assign(account);
  arguments.remotePort = remotePort;
  return impl_->run(std::make_shared<security::LoginOperation>(
      s, impl_->blocking(), std::move(arguments), impl_->hashLogin));
}

Status Ftp::Logout() {
  session::Session& s = impl_->session;
  if (impl_->blocking() && s.blocked()) return 0;
  // Logout always succeeds: whatever its wait ends with, the session is logged out.
  impl_->run(std::make_shared<security::LogoutOperation>(s, impl_->blocking()),
             security::LogoutOperation::kCloseWaitMs, session::Session::Limit::Total);
  return 0;
}

Status Ftp::Abort() {
  return impl_->session.abort();
}
Status Ftp::About() {
  return 0;
}

Status Ftp::ChangeDirectoryUp() {
  if (kivo::Status refused = impl_->refuseWhileBlocked()) return refused;
  const kivo::Status status = impl_->run(oneCommand(*impl_, "CDUP", ftpChangeDirectoryUp, {}, 250));
  impl_->session.setDirectoryStale(true);
  return status;
}

Status Ftp::Command(const std::string& ftpCommand, Variant* result) {
  if (kivo::Status refused = impl_->session.refuseLineBreaks(ftpCommand, 0)) return refused;
  const Coding names = impl_->session.pipeline().names();
  CommandOperation::Command command;
  command.code = ftpUserCommand;
  // A line with a password or an account is converted into the one Secret that carries it.
  if (session::isSecretCommand(ftpCommand)) {
    auto line = std::make_shared<Secret>();
    appendToCodePage(ftpCommand, kCommandReplacement, *line, names);
    command.secretLine = std::move(line);
  } else {
    command.verb = toCodePage(ftpCommand, kCommandReplacement, names);
  }
  std::vector<CommandOperation::Command> commands;
  commands.push_back(std::move(command));
  auto operation =
      std::make_shared<CommandOperation>(impl_->session, impl_->blocking(), std::move(commands), 0);
  return resultCommand(*impl_, operation, result, mrInvalidParam2, false);
}

Status Ftp::Delete(const std::string& pathName) {
  if (kivo::Status refused = impl_->session.refuseLineBreaks(pathName, 0)) return refused;
  if (kivo::Status refused = impl_->refuseWhileBlocked()) return refused;
  return impl_->run(oneCommand(*impl_, "DELE", ftpDelete, pathName, 250));
}

Status Ftp::Help(Variant* result, const std::string& command) {
  if (kivo::Status refused = impl_->session.refuseLineBreaks(command, 1)) return refused;
  return resultCommand(*impl_, oneCommand(*impl_, "HELP", ftpHelp, command, 214), result,
                       mrInvalidParam1, false);
}

Status Ftp::MakeDirectory(const std::string& pathName) {
  if (kivo::Status refused = impl_->session.refuseLineBreaks(pathName, 0)) return refused;
  if (kivo::Status refused = impl_->refuseWhileBlocked()) return refused;
  return impl_->run(oneCommand(*impl_, "MKD", ftpMakeDirectory, pathName, 257));
}

Status Ftp::NoOperation() {
  if (kivo::Status refused = impl_->refuseWhileBlocked()) return refused;
  return impl_->run(oneCommand(*impl_, "NOOP", ftpNoOperation, {}, 200));
}

Status Ftp::RemoveDirectory(const std::string& pathName) {
  if (kivo::Status refused = impl_->session.refuseLineBreaks(pathName, 0)) return refused;
  if (kivo::Status refused = impl_->refuseWhileBlocked()) return refused;
  return impl_->run(oneCommand(*impl_, "RMD", ftpRemoveDirectory, pathName, 250));
}

Status Ftp::Rename(const std::string& fromFileName, const std::string& toFileName) {
  if (kivo::Status refused = impl_->session.refuseLineBreaks(fromFileName, 0)) return refused;
  if (kivo::Status refused = impl_->session.refuseLineBreaks(toFileName, 1)) return refused;
  if (kivo::Status refused = impl_->refuseWhileBlocked()) return refused;
  return impl_->run(std::make_shared<CommandOperation>(
      impl_->session, impl_->blocking(),
      std::vector<CommandOperation::Command>{{"RNFR", ftpRenameFrom, fromFileName},
                                             {"RNTO", ftpRenameTo, toFileName}},
      250));
}

Status Ftp::Site(const std::string& modifier, Variant* result) {
  if (kivo::Status refused = impl_->session.refuseLineBreaks(modifier, 0)) return refused;
  return resultCommand(*impl_, oneCommand(*impl_, "SITE", ftpSite, modifier, 0), result,
                       mrInvalidParam2, true);
}

Status Ftp::Status(Variant* result, const std::string& pathName) {
  if (kivo::Status refused = impl_->session.refuseLineBreaks(pathName, 1)) return refused;
  return resultCommand(*impl_, oneCommand(*impl_, "STAT", ftpStatus, pathName, 211), result,
                       mrInvalidParam1, true);
}

Status Ftp::StructureMount(const std::string& pathName) {
  if (kivo::Status refused = impl_->session.refuseLineBreaks(pathName, 0)) return refused;
  if (kivo::Status refused = impl_->refuseWhileBlocked()) return refused;
  return impl_->run(oneCommand(*impl_, "SMNT", ftpStructureMount, pathName, 0));
}

static Status startTransfer(Ftp::Impl& impl, transfer::TransferRequest request) {
  auto operation = std::make_shared<transfer::TransferOperation>(impl.session, impl.blocking(),
                                                                 std::move(request));
  impl.transfer = operation;
  return impl.run(operation);
}

// A transfer is refused while a blocking method runs. In event-driven operation one called
// while another runs starts after it, as every operation does.
static Status refuseBusyTransfer(Ftp::Impl& impl) {
  return impl.refuseWhileBlocked();
}

Status Ftp::Retrieve(const std::string& remoteFileName, Variant* result, int32_t marker,
                     int32_t markerHigh) {
  if (kivo::Status busy = refuseBusyTransfer(*impl_)) return busy;
  transfer::TransferRequest request;
  if (kivo::Status refused =
          transfer::retrieveRequest(impl_->session, remoteFileName, result, marker, markerHigh,
                                    impl_->zipComponent, &request))
    return refused;
  return startTransfer(*impl_, std::move(request));
}

Status Ftp::RetrieveKnownSize(const std::string& remoteFileName, Variant* result, int64_t size) {
  if (kivo::Status busy = refuseBusyTransfer(*impl_)) return busy;
  transfer::TransferRequest request;
  if (kivo::Status refused = transfer::retrieveRequest(impl_->session, remoteFileName, result, 0, 0,
                                                       impl_->zipComponent, &request))
    return refused;
  if (size >= 0) {
    request.transferSize = size;
    request.sizeKnown = true;
  }
  return startTransfer(*impl_, std::move(request));
}

Status Ftp::Store(const std::string& remoteFileName, const Variant& data, int32_t marker,
                  int32_t markerHigh) {
  if (kivo::Status busy = refuseBusyTransfer(*impl_)) return busy;
  transfer::TransferRequest request;
  if (kivo::Status refused = transfer::storeRequest(impl_->session, remoteFileName, data, marker,
                                                    markerHigh, impl_->zipComponent, &request))
    return refused;
  return startTransfer(*impl_, std::move(request));
}

Status Ftp::List(const std::string& pathName) {
  if (kivo::Status busy = refuseBusyTransfer(*impl_)) return busy;
  transfer::TransferRequest request;
  if (kivo::Status refused =
          transfer::listingRequest(impl_->session, "LIST", ftpList, pathName, &request))
    return refused;
  return startTransfer(*impl_, std::move(request));
}

Status Ftp::NameList(const std::string& pathName) {
  if (kivo::Status busy = refuseBusyTransfer(*impl_)) return busy;
  transfer::TransferRequest request;
  if (kivo::Status refused =
          transfer::listingRequest(impl_->session, "NLST", ftpNameList, pathName, &request))
    return refused;
  return startTransfer(*impl_, std::move(request));
}

Status Ftp::MachineList(const std::string& pathName) {
  if (kivo::Status busy = refuseBusyTransfer(*impl_)) return busy;
  transfer::TransferRequest request;
  if (kivo::Status refused =
          transfer::listingRequest(impl_->session, "MLSD", ftpMachineList, pathName, &request))
    return refused;
  request.machineListing = true;
  return startTransfer(*impl_, std::move(request));
}

// Stops the transfer that runs; one that waits its turn starts when that one has ended.
Status Ftp::AbortCommand() {
  session::Session& s = impl_->session;
  if (auto* running = dynamic_cast<transfer::TransferOperation*>(s.dataUser());
      running != nullptr && !running->ended())
    return running->abort();
  s.closeListener();
  s.requestAbort();
  return 0;
}

// A Stream as the trace's target gets each line (with "\n") instead of a file: the caller
// decides where it goes and how it is shown. One target at a time.
Status Ftp::Trace(const Variant& result, bool send, bool receive, const std::string& sendPrompt,
                  const std::string& receivePrompt) {
  transport::SecureTcp& control = impl_->session.controlConnection();
  const std::shared_ptr<Stream> stream = std::dynamic_pointer_cast<Stream>(result.object());
  control.setTraceCallback(nullptr);
  const kivo::Status status =
      control.Trace(stream ? Variant::missing() : result, send, receive, sendPrompt, receivePrompt);
  if (stream && !failed(status))
    control.setTraceCallback([stream](const std::string& line) {
      const std::string text = line + "\n";
      size_t written = 0;
      stream->Write(reinterpret_cast<const uint8_t*>(text.data()), text.size(), &written);
    });
  return status;
}
Status Ftp::RawTrace(const Variant& result, bool send, bool receive, const std::string& sendPrompt,
                     const std::string& receivePrompt, bool displayIp, bool displayTime) {
  transport::SecureTcp& control = impl_->session.controlConnection();
  control.setTraceCallback(nullptr);
  return control.RawTrace(result, send, receive, sendPrompt, receivePrompt, displayIp, displayTime);
}

// The property gets and puts that send commands: they take their turn after the operations
// called before them, always wait for their reply, and a failure is returned only in blocking
// operation.
Status Ftp::get_Directory(std::string* out) {
  session::Session& s = impl_->session;
  if (kivo::Status turn = impl_->awaitTurn(); failed(turn))
    return s.options().timeOut != 0 ? turn : 0;
  if (s.controlConnection().State() != tcpConnected) return 0;
  if (s.blocked()) return s.reportError(mrBlocked);
  if (s.caches().directoryStale) {
    auto operation = std::make_shared<CommandOperation>(
        s, true, std::vector<CommandOperation::Command>{{"PWD", ftpPrintDirectory, {}}}, 0);
    const kivo::Status status = impl_->runLent(operation);
    if (failed(status)) return s.options().timeOut != 0 ? status : 0;
    s.setDirectoryStale(false);
  }
  *out = s.caches().currentDirectory;
  return 0;
}

Status Ftp::put_Directory(const std::string& value) {
  session::Session& s = impl_->session;
  if (kivo::Status refused = s.refuseLineBreaks(value, 0)) return refused;
  if (kivo::Status turn = impl_->awaitTurn(); failed(turn))
    return s.options().timeOut != 0 ? turn : 0;
  if (s.controlConnection().State() != tcpConnected) return 0;
  if (s.blocked()) return s.reportError(mrBlocked);
  auto operation = std::make_shared<CommandOperation>(
      s, true, std::vector<CommandOperation::Command>{{"CWD", ftpChangeDirectory, value}}, 0);
  const kivo::Status status = impl_->runLent(operation);
  if (failed(status)) return s.options().timeOut != 0 ? status : 0;
  s.setDirectoryStale(true);
  return 0;
}

Status Ftp::get_System(std::string* out) {
  session::Session& s = impl_->session;
  if (kivo::Status turn = impl_->awaitTurn(); failed(turn))
    return s.options().timeOut != 0 ? turn : 0;
  if (s.controlConnection().State() != tcpConnected) return 0;
  if (s.blocked()) return s.reportError(mrBlocked);
  auto operation = std::make_shared<CommandOperation>(
      s, true, std::vector<CommandOperation::Command>{{"SYST", ftpSystem, {}}}, 215);
  Variant target = Variant::ref(*out);
  operation->bindResult(target);
  const kivo::Status status = impl_->runLent(operation);
  return failed(status) && s.options().timeOut == 0 ? 0 : status;
}

Status Ftp::get_Restart(bool* out) {
  *out = false;
  session::Session& s = impl_->session;
  if (kivo::Status turn = impl_->awaitTurn(); failed(turn))
    return s.options().timeOut != 0 ? turn : 0;
  if (s.controlConnection().State() != tcpConnected) return 0;
  if (s.blocked()) return s.reportError(mrBlocked);
  kivo::Status status = 0;
  if (s.caches().restartStale) status = impl_->runLent(std::make_shared<session::RestartProbe>(s));
  if (!failed(status)) *out = s.caches().restartSupported;
  return s.options().timeOut != 0 ? status : 0;
}

// The uploads of event-driven MPut, by a file's name whatever its length: the same refusal and
// start as every transfer.
Status Ftp::Impl::storeFile(transfer::TransferRequest request) {
  if (kivo::Status busy = refuseBusyTransfer(*this)) return busy;
  return startTransfer(*this, std::move(request));
}

} // namespace kivo
