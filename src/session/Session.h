// Session: the state of one Ftp object and the engine that runs its control connection:
// properties, the command pipeline, the reply machine, simple commands, events and errors.
// Other layers (login, transfer, hosting) work on its fields and call its members.
#pragma once

#include "common/VariantSink.h"
#include "session/CommandQueue.h"
#include "session/LoginHooks.h"
#include "session/Receivers.h"
#include "session/ReplyFramer.h"
#include "session/TransferHooks.h"
#include "session/TransferState.h"
#include "transport/Daemon.h"
#include "transport/SecureTcp.h"

#include <kivoftp/Constants.h>
#include <kivoftp/EventLoop.h>
#include <kivoftp/FtpEvents.h>
#include <kivoftp/ListEntries.h>
#include <kivoftp/Status.h>
#include <kivoftp/Variant.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kivo::session {

/// Stored properties.
struct Options {
  bool overwrite = true;
  bool useIpSync = false;
  bool allocate = false;
  bool passive = true;
  int32_t timeOut = 30000;
  int32_t fileStructure = ftpFile;
  int32_t transferMode = ftpStream;
  int32_t type = ftpAscii;
  int32_t storeType = storeReplace;
  bool useControlAddressForPassive = false;
  bool useSslShutdown = false;
  int32_t protocol = secureNone;
  int32_t authentication = atNone;
  /// MGet walks the remote tree with plain listings when the server does not expand it.
  bool walkTree = false;
};

/// The proxy properties (put on the connections before they connect).
struct ProxySettings {
  int32_t type = ftpProxyNone;
  std::string host;
  std::string username;
  std::string password;
  int32_t port = 0;
};

/// Credentials of the last Login and how far the login chain has come.
struct LoginState {
  std::string host;
  int32_t port = 0;
  std::string user;
  std::string password;
  std::string account;
  bool proxyUserSent = false;
  bool userSent = false;
  bool proxyPassSent = false;
  bool passSent = false;
};

/// The command exchange on the control connection.
struct PipelineState {
  CommandQueue commandQueue;
  /// A command was sent and its reply is not yet handled.
  bool awaitingReply = false;
  /// CommandConstants code of the command whose reply is awaited or handled.
  int32_t currentCommand = ftpUserCommand;
  ReplyFramer framer;
  /// The line just read off the control connection (kept to reuse its memory).
  std::vector<uint8_t> receivedLine;
  /// Text of the reply being received (every line with its terminator).
  std::string replyText;
  /// 1 when the last greeting named GlobalSCAPE.
  int32_t serverKind = 0;
  /// replyResult receives the text of the next complete reply.
  bool replyResultPending = false;
  VariantSink replyResult;
};

/// Answers kept between calls.
struct Caches {
  std::string currentDirectory;
  bool directoryStale = true;
  bool restartSupported = false;
  bool restartStale = false;
};

class Session {
public:
  explicit Session(EventLoop& loop = EventLoop::current());
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  /// Sets the run-time defaults (at construction).
  void activate();
  /// Empties the command queue (at release).
  void deactivate();

  /// Installs the layers that plug reactions into the reply machine.
  void setTransferHooks(std::unique_ptr<TransferHooks> hooks);
  void setLoginHooks(std::unique_ptr<LoginHooks> hooks);
  TransferHooks& transferHooks() { return *transferHooks_; }

  EventLoop& loop() { return loop_; }
  /// TimeOut not 0 selects blocking operation (a negative value too).
  bool blockingMode() const { return static_cast<uint32_t>(options.timeOut) != 0; }
  /// Error events are muted while a multi-file operation runs or data is being received.
  bool errorEventsMuted() const { return multiFileRunning || transfer.receivingData; }

  // Command pipeline.
  /// Appends "verb[ argument]\r\n" (argument in the code page, "~" for unmappable); an empty
  /// verb queues nothing.
  void queueCommand(std::string_view verb, int32_t code, std::string_view argument = {});
  /// Sends the head of the queue unless a reply is awaited; 0 or the Send status.
  Status sendNextCommand();
  /// Reads one line; code is the reply code when the line ends a reply, else 0.
  Status readReply(int32_t* code);
  /// Blocking: reads and handles replies until expected arrives (0: any 200 to 399).
  Status waitForReply(int32_t expected);
  /// Queues and sends one command and, in blocking operation, waits for expected.
  Status simpleCommand(std::string_view verb, int32_t code, std::string_view argument,
                       int32_t expected);
  /// Frees every queued command.
  void clearCommandQueue() { pipeline.commandQueue.clear(); }

  // Reply machine.
  /// Handles one complete reply: reports it, reacts, and releases the next command.
  Status handleReply(int32_t code);
  /// The two tails of a reaction: release (send the next command) and stop.
  Status releaseTail();
  Status stopTail();

  // Events.
  Status advise(FtpEvents* receiver, uint32_t* cookie) {
    return receivers_.advise(receiver, cookie);
  }
  Status unadvise(uint32_t cookie) { return receivers_.unadvise(cookie); }
  void fireError(int32_t number, const std::string& description);
  void fireProgress(int32_t ftpCmd, int32_t status, const std::string& reply, int32_t count,
                    int32_t size);
  void fireProgress64(int32_t ftpCmd, int32_t status, const std::string& reply, int32_t countLow,
                      int32_t countHigh, int32_t sizeLow, int32_t sizeHigh);
  /// Progress and Progress64 for a reply, with zero counts.
  void fireReplyProgress(int32_t ftpCmd, int32_t status, const std::string& reply);
  void fireState();
  void fireCertificate();
  void fireAuthenticate(const std::shared_ptr<Certificate>& remote, bool trustedRoot,
                        bool validDate, bool validSignature, bool* valid);

  // Errors.
  /// Fires Error (unless muted) and records the error; returns the failure result.
  Status reportError(int32_t code, const std::string& text);
  /// As above with the code's message text; without a text: no event, "Unknown Error".
  Status reportError(int32_t code);
  /// Records the error for the thread without an event; returns the failure result.
  Status recordError(int32_t code);

  // Properties with side effects.
  /// Stores TimeOut and puts it on the connections (the listener gets at most 15000).
  void putTimeOut(int32_t value);
  /// 12011 while the control connection is not closed.
  Status putAuthentication(int32_t value);
  void putProtocol(int32_t value);
  Status getDirectory(std::string* out);
  Status putDirectory(const std::string& value);
  Status getSystem(std::string* out);
  Status getRestart(bool* out);

  // Simple commands.
  Status changeDirectoryUp();
  Status command(const std::string& text, Variant* result);
  Status deleteFile(const std::string& pathName);
  Status help(Variant* result, const std::string& topic);
  Status makeDirectory(const std::string& pathName);
  Status noOperation();
  Status removeDirectory(const std::string& pathName);
  Status rename(const std::string& fromName, const std::string& toName);
  Status site(const std::string& modifier, Variant* result);
  Status status(Variant* result, const std::string& pathName);
  Status structureMount(const std::string& pathName);
  /// Closes the listener and aborts both connections.
  Status abort();

  /// Fails with 12001 + index (and reports it) when text holds CR, LF or NUL, which must never
  /// reach the wire; index counts from 0.
  Status refuseLineBreaks(const std::string& text, int32_t argumentIndex);

  // The components, created with the object and reused for every connection.
  transport::SecureTcp controlConnection;
  transport::SecureTcp dataConnection;
  transport::Daemon listener;
  std::shared_ptr<ListEntries> listing;

  Options options;
  ProxySettings proxy;
  LoginState login;
  PipelineState pipeline;
  Caches caches;
  TransferState transfer;
  /// A blocking method runs.
  bool blocked = false;
  /// Abort tore the connections down; Login clears it.
  bool hardAborted = false;
  bool multiFileRunning = false;
  /// Identifier of the running wait timer; 0 when none.
  uint32_t waitTimer = 0;

private:
  class ControlEvents;
  class DataEvents;
  class ListenerEvents;

  Status resultCommand(std::string_view verb, int32_t code, const std::string& argument,
                       int32_t expected, Variant* result, int32_t resultError, bool failAlways);
  Status lentTimeOutCommand(std::string_view verb, int32_t code, const std::string& argument,
                            int32_t expected);
  Status probeRestart(std::string_view offset, int32_t* code);
  Status readReplyLine(int32_t* code, bool* gotLine);
  void onControlReceive();
  Status handleRefusal();
  Status handleAccepted(int32_t code);
  Status react(int32_t code);
  Status reactToPassive();
  Status reactToRestartAccepted();
  Status reactToAuthAccepted();
  Status reactToPrintDirectory();
  void failMalformedReply();

  EventLoop& loop_;
  /// The restart probe reads its replies itself; the Receive handler stays out meanwhile.
  bool directRead_ = false;
  Receivers receivers_;
  std::unique_ptr<TransferHooks> transferHooks_;
  std::unique_ptr<LoginHooks> loginHooks_;
  std::unique_ptr<ControlEvents> controlEvents_;
  std::unique_ptr<DataEvents> dataEvents_;
  std::unique_ptr<ListenerEvents> listenerEvents_;
};

} // namespace kivo::session
