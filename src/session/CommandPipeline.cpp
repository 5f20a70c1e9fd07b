#include "common/CodePage.h"
#include "session/Session.h"

#include <algorithm>
#include <cctype>

namespace kivo::session {
namespace {

bool holdsLineBreak(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

bool isTransferVerb(int32_t command) {
  return command == ftpRetrieve || command == ftpStore || command == ftpStoreUnique ||
         command == ftpAppend;
}

// The codes a blocking wait treats as equal to the one it waits for.
int32_t normalisedCode(int32_t code, int32_t command) {
  switch (code) {
  case 125:
    return 150;
  case 231:
  case 232:
    return 230;
  case 225:
    return 226;
  case 250:
    if (isTransferVerb(command) || command == ftpList || command == ftpNameList) return 226;
    if (command == ftpMakeDirectory) return 257;
    return code;
  case 200:
    if (command == ftpSystem) return 215;
    if (command == ftpChangeDirectoryUp || command == ftpDelete) return 250;
    return code;
  default:
    return code;
  }
}

// The wire form "verb[ argument]\r\n" (argument in the code page, "~" for unmappable); false
// when nothing may be sent: no verb, or a line break that would let the text smuggle in a
// second command.
bool composeCommand(std::string_view verb, std::string_view argument, std::string* line) {
  const std::string converted =
      argument.empty() ? std::string() : toCodePage(argument, kCommandReplacement);
  if (verb.empty()) return false;
  if (holdsLineBreak(verb) || holdsLineBreak(converted)) return false;
  line->assign(verb);
  if (!converted.empty()) line->append(" ").append(converted);
  line->append("\r\n");
  return true;
}

// Sends one command line; its reply is awaited from now on.
Status sendCommandLine(Session& session, const std::string& line, int32_t code) {
  session.pipeline.awaitingReply = true;
  session.pipeline.currentCommand = code;
  int32_t count = 0;
  return session.controlConnection.Send(reinterpret_cast<const uint8_t*>(line.data()), line.size(),
                                        false, &count);
}

bool mentionsGlobalscape(std::string line) {
  std::transform(line.begin(), line.end(), line.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return line.find("globalscape") != std::string::npos;
}

} // namespace

void Session::queueCommand(std::string_view verb, int32_t code, std::string_view argument) {
  std::string line;
  if (composeCommand(verb, argument, &line))
    pipeline.commandQueue.push(QueuedCommand{std::move(line), code});
}

Status Session::sendNextCommand() {
  if (pipeline.awaitingReply || pipeline.commandQueue.empty()) return 0;
  QueuedCommand head = pipeline.commandQueue.pop();
  return sendCommandLine(*this, head.bytes, head.code);
}

Status Session::readReply(int32_t* code) {
  bool gotLine = false;
  return readReplyLine(code, &gotLine);
}

Status Session::readReplyLine(int32_t* code, bool* gotLine) {
  *code = 0;
  *gotLine = false;
  std::vector<uint8_t>& received = pipeline.receivedLine;
  int32_t count = 0;
  const Status status = controlConnection.ReceiveLine(&received, "\n", &count);
  if (status != 0 || count <= 0) return status;
  *gotLine = true;
  const std::string_view bytes(reinterpret_cast<const char*>(received.data()), received.size());
  if (Status framing = pipeline.framer.push(bytes); failed(framing)) {
    failMalformedReply();
    return framing;
  }
  ReplyFramer::Line line;
  if (!pipeline.framer.pop(&line)) return 0;
  if (line.bytes.rfind("220", 0) == 0) {
    pipeline.serverKind = mentionsGlobalscape(line.bytes) ? 1 : 0;
    dataConnection.setUseSslShutdown(options.useSslShutdown);
    controlConnection.setUseSslShutdown(options.useSslShutdown);
  }
  pipeline.replyText.append(fromCodePage(line.bytes));
  *code = line.code;
  return 0;
}

// The reply stream can no longer be trusted: the reply is dropped, the error reported and
// the control connection closed so that no later line is read out of step.
void Session::failMalformedReply() {
  pipeline.framer.reset();
  pipeline.replyText.clear();
  clearCommandQueue();
  reportError(mrProtocol);
  controlConnection.Abort();
}

void Session::onControlReceive() {
  if (directRead_) return;
  if (blockingMode() && controlConnection.State() != tcpClosing) return;
  int32_t code = 0;
  readReply(&code);
  if (code != 0) handleReply(code);
}

Status Session::waitForReply(int32_t expected) {
  for (;;) {
    int32_t code = 0;
    bool gotLine = false;
    Status status = readReplyLine(&code, &gotLine);
    if (failed(status)) return status;
    if (code == 0) {
      // A connection that closed without a line must not keep the wait spinning.
      if (!gotLine && controlConnection.State() == tcpClosed) return reportError(mrNotConnected);
      continue;
    }
    const int32_t answered = pipeline.currentCommand;
    code = normalisedCode(code, answered);
    status = handleReply(code);
    if (failed(status)) return status;
    if (code >= 400 && answered != ftpSize && answered != ftpAuthTlsP && answered != ftpAuthTls &&
        !transfer.abortRequested)
      return status;
    if (expected == 0) {
      if (code >= 200 && code <= 399) return status;
      continue;
    }
    if (code == expected)
      return expected == 226 ? transferHooks_->onFinalReplyWaitEnded(status) : status;
    if (transfer.abortRequested && code >= 400) return status;
  }
}

Status Session::simpleCommand(std::string_view verb, int32_t code, std::string_view argument,
                              int32_t expected) {
  if (blockingMode() && blocked) return reportError(mrBlocked);
  blocked = true;
  Status status = 0;
  if (pipeline.commandQueue.empty() && !pipeline.awaitingReply) {
    // Nothing waits ahead of it: it goes out at once, without a trip through the queue.
    std::string line;
    if (composeCommand(verb, argument, &line)) status = sendCommandLine(*this, line, code);
  } else {
    queueCommand(verb, code, argument);
    status = sendNextCommand();
  }
  if (blockingMode() && status == 0) status = waitForReply(expected);
  blocked = false;
  return status;
}

Status Session::refuseLineBreaks(const std::string& text, int32_t argumentIndex) {
  if (!holdsLineBreak(text)) return 0;
  return reportError(mrInvalidParam1 + argumentIndex);
}

} // namespace kivo::session
