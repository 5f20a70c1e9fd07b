// TransferHooks: the data-transfer reactions the session engine calls. The transfer layer
// implements them and installs its object with Session::setTransferHooks; until then the
// defaults below do nothing (no size is recorded, no data connection is opened).
#pragma once

#include <kivoftp/Certificate.h>
#include <kivoftp/Status.h>

#include <cstdint>
#include <memory>
#include <string>

namespace kivo::session {

class TransferHooks {
public:
  virtual ~TransferHooks() = default;

  /// A 125 or 150 reply: the transfer size may be read from its text.
  virtual void onTransferStarting(const std::string& replyText) { (void)replyText; }
  /// A 213 reply (the answer to SIZE): the size follows the code.
  virtual void onSizeReply(const std::string& replyText) { (void)replyText; }
  /// A 227 reply answering PASV, in code-page bytes ("?" for unmappable characters): fill the
  /// passive endpoint. A failure stops the transfer sequence and becomes the result of the
  /// reply's handling (the hook reports it).
  virtual Status parsePassiveReply(const std::string& replyBytes) {
    (void)replyBytes;
    return 0;
  }
  /// Opens the passive data connection (after the 227 that released the verb, or the 350
  /// that answered REST). The result becomes the result of the reply's handling.
  virtual Status connectPassive() { return 0; }
  /// Event-driven operation, final reply with the data connection already closed and nothing
  /// received for a retrieve: create (or truncate) the empty download file.
  virtual void createEmptyDownloadFile() {}
  /// A transfer's final reply (226, or 250 to a transfer verb) with the data connection
  /// closed: the transfer's teardown runs now if the close is not yet handled; a transfer that
  /// failed on this side (incomplete binary download, local file error) is reported here as
  /// ftpError with its error, which is returned (and ends a blocking wait); 0 lets the reply
  /// be reported as usual.
  virtual Status completeTransfer() { return 0; }
  /// A refusal ended the command sequence (the queue is cleared, mrProtocol is reported next):
  /// a transfer still running is torn down.
  virtual void onSequenceRefused() {}
  /// A blocking wait for 226 ended on its 226 with this status: a zip download extracts its
  /// archive here and returns the extraction's result instead.
  virtual Status onFinalReplyWaitEnded(Status status) { return status; }

  /// Events of the data connection and of the listener.
  virtual void onDataState() {}
  virtual void onDataReceive() {}
  virtual void onDataSend() {}
  virtual void onDataError(int32_t number, const std::string& description) {
    (void)number;
    (void)description;
  }
  /// The data connection's remote certificate is to be judged; valid holds its own verdict.
  virtual void onDataAuthenticate(const std::shared_ptr<Certificate>& remote, bool trustedRoot,
                                  bool validDate, bool validSignature, bool& valid) {
    (void)remote;
    (void)trustedRoot;
    (void)validDate;
    (void)validSignature;
    (void)valid;
  }
  virtual void onListenerConnectionPending() {}

  /// The object is being released: a transfer still holding a local file is torn down.
  virtual void onRelease() {}
};

} // namespace kivo::session
