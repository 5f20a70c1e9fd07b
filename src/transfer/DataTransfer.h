// DataTransfer: the transfer methods of the Ftp object and the reactions the session engine
// calls during a transfer (data connection setup, data steps, completion, abort).
#pragma once

#include "common/VariantSink.h"
#include "session/Session.h"
#include "session/TransferHooks.h"
#include "transfer/Endpoints.h"
#include "transfer/LocalFile.h"

#include <kivoftp/Status.h>
#include <kivoftp/Stream.h>
#include <kivoftp/Variant.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kivo::transfer {

class DataTransfer : public session::TransferHooks {
public:
  explicit DataTransfer(session::Session& session);
  ~DataTransfer() override;

  /// Creates the transfer layer of a session and installs it as its transfer hooks.
  static DataTransfer& install(session::Session& session);

  // Transfer methods.
  /// Downloads remoteFileName into the target chosen by result (nullptr: a local file of the
  /// remote base name); marker and markerHigh give a restart offset split at bit 31.
  Status retrieve(const std::string& remoteFileName, Variant* result, int32_t marker,
                  int32_t markerHigh);
  /// Uploads data (missing: the local file of the remote base name) with STOR, STOU or APPE.
  Status store(const std::string& remoteFileName, const Variant& data, int32_t marker,
               int32_t markerHigh);
  /// "LIST" or "NLST" into the Listing collection.
  Status list(const std::string& pathName);
  Status nameList(const std::string& pathName);
  /// Stops the running transfer with "ABOR" (after the Telnet Synch when UseIpSync).
  Status abortCommand();

  // Properties.
  Status getLocalDataPort(std::string* out) const;
  Status putLocalDataPort(const std::string& value);
  bool usePassiveReplyAddress() const { return usePassiveReplyAddress_; }
  void setUsePassiveReplyAddress(bool use) { usePassiveReplyAddress_ = use; }

  // Reactions called by the session engine.
  void onTransferStarting(const std::string& replyText) override;
  void onSizeReply(const std::string& replyText) override;
  Status parsePassiveReply(const std::string& replyBytes) override;
  Status connectPassive() override;
  void createEmptyDownloadFile() override;
  Status completeTransfer() override;
  void onDataState() override;
  void onDataReceive() override;
  void onDataSend() override;
  void onDataError(int32_t number, const std::string& description) override;
  void onDataAuthenticate(const std::shared_ptr<Certificate>& remote, bool trustedRoot,
                          bool validDate, bool validSignature, bool& valid) override;
  void onListenerConnectionPending() override;
  void onSequenceRefused() override;
  void onRelease() override;

  /// Bytes moved per Send on the data connection.
  static constexpr size_t sendChunkSize = 16354;
  /// Capacity offered to each Receive on the data connection.
  static constexpr size_t receiveChunkSize = 128 * 1024;

private:
  struct StepResult {
    Status status = 0;
    bool done = false;
    /// A whole chunk moved, so more can likely move at once.
    bool more = false;
  };

  // Setup (TransferSetup.cpp).
  Status refuseWhileBusy();
  Status startTransfer(const char* verb, int32_t command, const std::string& argument);
  // LIST or NLST into the listing text (TransferMethods.cpp).
  Status startListing(const char* verb, int32_t command, const std::string& pathName);
  void queueRepresentationPrelude();
  Status prepareActiveMode();
  void copySecuritySettings();
  Status acceptBlocking();

  // Data steps (TransferSteps.cpp).
  StepResult receiveStep();
  Status writeChunk(const uint8_t* bytes, size_t count);
  Status openDownloadFile();
  StepResult sendStep();
  bool refillSendChunk();
  int64_t memorySourceSize() const { return static_cast<int64_t>(storeBytes_.size()); }
  Status sendPending();
  void reportChunkProgress();
  void convertListingBytes();
  Status failLocalFile();

  // Completion (TransferCompletion.cpp).
  Status blockingTransfer();
  void finishTransfer();
  void handleDataClosed(bool finalReply);
  void abandonTransfer();
  void startUploadIfReady();
  Status reportFailedCompletion();
  bool downloadIsShort(int64_t* expected) const;
  Status reportIncompleteDownload(int64_t expected);
  void releaseEndpoints();

  session::Session& session_;
  session::TransferState& state_;

  bool usePassiveReplyAddress_ = false;

  // The running transfer.
  bool started_ = false;
  bool finished_ = false;
  bool restartSent_ = false;
  bool dataOpened_ = false;
  bool verbAccepted_ = false;
  bool binaryType_ = false;
  int64_t announcedSize_ = 0;
  Status localFailure_ = 0;

  // Download targets.
  LocalFile file_;
  VariantSink memorySink_;
  bool memoryTarget_ = false;
  std::shared_ptr<Stream> resultStream_;
  std::vector<uint8_t> receiveBuffer_;

  // Upload sources and the chunk waiting to be sent.
  std::vector<uint8_t> storeBytes_;
  std::vector<uint8_t> readAhead_;
  size_t readAheadBegin_ = 0;
  size_t readAheadEnd_ = 0;
  const uint8_t* pending_ = nullptr;
  size_t pendingSize_ = 0;
  bool firstSendStep_ = true;
};

} // namespace kivo::transfer
