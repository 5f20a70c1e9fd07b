#include "common/CodePage.h"
#include "session/Session.h"

namespace kivo::session {
namespace {

void dropBinding(PipelineState& pipeline) {
  pipeline.replyResultPending = false;
  pipeline.replyResult = VariantSink();
}

} // namespace

// Binds the caller's Result to the text of the command's first reply, then sends the
// command. A blocking call that ends without that reply drops the binding, so that no later
// reply writes into a variable the caller no longer holds.
Status Session::resultCommand(std::string_view verb, int32_t code, const std::string& argument,
                              int32_t expected, Variant* result, int32_t resultError,
                              bool failAlways) {
  if (result == nullptr || !pipeline.replyResult.bind(*result, false)) {
    const Status status = reportError(resultError);
    return failAlways || blockingMode() ? status : 0;
  }
  pipeline.replyResultPending = true;
  if (blockingMode() && blocked) {
    dropBinding(pipeline);
    return reportError(mrBlocked);
  }
  const Status status = simpleCommand(verb, code, argument, expected);
  if (blockingMode() && pipeline.replyResultPending) dropBinding(pipeline);
  return status;
}

// The Directory and System operations always wait: they lend themselves a 30000 ms time-out
// for the length of the call.
Status Session::lentTimeOutCommand(std::string_view verb, int32_t code, const std::string& argument,
                                   int32_t expected) {
  controlConnection.setTimeout(30000);
  const bool lent = !blockingMode();
  if (lent) options.timeOut = 30000;
  const Status status = simpleCommand(verb, code, argument, expected);
  if (lent) options.timeOut = 0;
  controlConnection.setTimeout(options.timeOut);
  return status;
}

Status Session::changeDirectoryUp() {
  const Status status = simpleCommand("CDUP", ftpChangeDirectoryUp, {}, 250);
  caches.directoryStale = true;
  return status;
}

Status Session::command(const std::string& text, Variant* result) {
  if (Status refused = refuseLineBreaks(text, 0)) return refused;
  return resultCommand(toCodePage(text, kCommandReplacement), ftpUserCommand, {}, 0, result,
                       mrInvalidParam2, false);
}

Status Session::deleteFile(const std::string& pathName) {
  if (Status refused = refuseLineBreaks(pathName, 0)) return refused;
  return simpleCommand("DELE", ftpDelete, pathName, 250);
}

Status Session::help(Variant* result, const std::string& topic) {
  if (Status refused = refuseLineBreaks(topic, 1)) return refused;
  return resultCommand("HELP", ftpHelp, topic, 214, result, mrInvalidParam1, false);
}

Status Session::makeDirectory(const std::string& pathName) {
  if (Status refused = refuseLineBreaks(pathName, 0)) return refused;
  return simpleCommand("MKD", ftpMakeDirectory, pathName, 257);
}

Status Session::noOperation() {
  return simpleCommand("NOOP", ftpNoOperation, {}, 200);
}

Status Session::removeDirectory(const std::string& pathName) {
  if (Status refused = refuseLineBreaks(pathName, 0)) return refused;
  return simpleCommand("RMD", ftpRemoveDirectory, pathName, 250);
}

Status Session::rename(const std::string& fromName, const std::string& toName) {
  if (Status refused = refuseLineBreaks(fromName, 0)) return refused;
  if (Status refused = refuseLineBreaks(toName, 1)) return refused;
  if (blockingMode() && blocked) return reportError(mrBlocked);
  queueCommand("RNFR", ftpRenameFrom, fromName);
  return simpleCommand("RNTO", ftpRenameTo, toName, 250);
}

Status Session::site(const std::string& modifier, Variant* result) {
  if (Status refused = refuseLineBreaks(modifier, 0)) return refused;
  return resultCommand("SITE", ftpSite, modifier, 0, result, mrInvalidParam2, true);
}

Status Session::status(Variant* result, const std::string& pathName) {
  if (Status refused = refuseLineBreaks(pathName, 1)) return refused;
  return resultCommand("STAT", ftpStatus, pathName, 211, result, mrInvalidParam1, true);
}

Status Session::structureMount(const std::string& pathName) {
  if (Status refused = refuseLineBreaks(pathName, 0)) return refused;
  return simpleCommand("SMNT", ftpStructureMount, pathName, 0);
}

Status Session::abort() {
  hardAborted = true;
  listener.Close();
  dataConnection.Abort();
  return controlConnection.Abort();
}

Status Session::getDirectory(std::string* out) {
  if (controlConnection.State() != tcpConnected) return 0;
  if (blocked) return reportError(mrBlocked);
  if (caches.directoryStale) {
    const Status status = lentTimeOutCommand("PWD", ftpPrintDirectory, {}, 0);
    if (failed(status)) return blockingMode() ? status : 0;
    caches.directoryStale = false;
  }
  *out = caches.currentDirectory;
  return 0;
}

Status Session::putDirectory(const std::string& value) {
  if (Status refused = refuseLineBreaks(value, 0)) return refused;
  if (controlConnection.State() != tcpConnected) return 0;
  if (blocked) return reportError(mrBlocked);
  const Status status = lentTimeOutCommand("CWD", ftpChangeDirectory, value, 0);
  if (failed(status)) return blockingMode() ? status : 0;
  caches.directoryStale = true;
  return 0;
}

Status Session::getSystem(std::string* out) {
  if (controlConnection.State() != tcpConnected) return 0;
  Variant target = Variant::ref(*out);
  pipeline.replyResult.bind(target, false);
  pipeline.replyResultPending = true;
  const Status status = lentTimeOutCommand("SYST", ftpSystem, {}, 215);
  if (pipeline.replyResultPending) dropBinding(pipeline);
  return failed(status) && !blockingMode() ? 0 : status;
}

// Sends one REST and reads its answer here, outside the reply machine.
Status Session::probeRestart(std::string_view offset, int32_t* code) {
  *code = 0;
  queueCommand("REST", ftpRestart, offset);
  Status status = sendNextCommand();
  if (!failed(status)) {
    controlConnection.setTimeout(30000);
    transfer.receivingData = true;
    directRead_ = true;
    bool gotLine = true;
    do {
      status = readReplyLine(code, &gotLine);
    } while (!failed(status) && *code == 0 && gotLine);
    if (!failed(status) && !gotLine) status = reportError(mrNotConnected);
    directRead_ = false;
    transfer.receivingData = false;
    controlConnection.setTimeout(options.timeOut);
  }
  pipeline.awaitingReply = false;
  return status;
}

Status Session::getRestart(bool* out) {
  *out = false;
  if (controlConnection.State() != tcpConnected) return 0;
  if (blocked) return reportError(mrBlocked);
  blocked = true;
  Status status = 0;
  if (caches.restartStale) {
    pipeline.replyText.clear();
    caches.restartSupported = false;
    int32_t code = 0;
    status = probeRestart("100", &code);
    if (!failed(status)) {
      caches.restartSupported = code < 400;
      fireReplyProgress(ftpRestart, code < 400 ? ftpOk : ftpError, pipeline.replyText);
      caches.restartStale = false;
      pipeline.replyText.clear();
      if (caches.restartSupported) {
        status = probeRestart("0", &code);
        if (!failed(status))
          fireReplyProgress(ftpRestart, code < 400 ? ftpOk : ftpError, pipeline.replyText);
        pipeline.replyText.clear();
      }
    }
  }
  if (!failed(status)) *out = caches.restartSupported;
  blocked = false;
  return blockingMode() ? status : 0;
}

} // namespace kivo::session
