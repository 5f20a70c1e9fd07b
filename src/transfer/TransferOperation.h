// TransferOperation: one Retrieve, Store, List or NameList. It queues the transfer's commands
// (ALLO, TYPE, STRU, MODE, SIZE, PASV or PORT, REST, the verb), owns the data connection and
// the listener for its time, moves the bytes between them and its local endpoint, and ends
// once the data connection has closed, the teardown has run and every reply it is owed has
// come. Both engines drive it with the same events.
#pragma once

#include "common/VariantSink.h"
#include "session/DataConnectionUser.h"
#include "session/DataLink.h"
#include "session/Operation.h"
#include "transfer/Keepalive.h"
#include "transfer/LocalFile.h"

#include <kivoftp/Status.h>
#include <kivoftp/Stream.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kivo::transfer {

/// What a transfer moves.
enum class TransferKind { retrieve, store, listing };

struct ZipTransfer;

/// Everything a transfer method decided before the transfer starts.
struct TransferRequest {
  TransferKind kind = TransferKind::retrieve;
  const char* verb = "RETR";
  int32_t command = 0;
  std::string argument;
  /// The endpoint is the local file localFileName.
  bool usesLocalFile = false;
  std::string localFileName;
  /// Restart offset (0 = none): REST for a download to a file, the file position for both.
  int64_t restartMarker = 0;
  /// Expected size: the source's for a store; a download learns it from SIZE or the 150.
  int64_t transferSize = 0;
  /// A download whose size the caller knew (transferSize): no SIZE is asked.
  bool sizeKnown = false;
  /// An in-memory download: the caller's variable (bound), or a Stream.
  VariantSink memorySink;
  bool memoryTarget = false;
  std::shared_ptr<Stream> stream;
  /// An in-memory upload: the object's own copy of the data.
  std::vector<uint8_t> storeBytes;
  /// "ALLO" with transferSize goes out first.
  bool allocate = false;
  /// Zip mode: the temporary archive (the local file) and, for a download, its extraction.
  std::shared_ptr<ZipTransfer> zip;
  /// A listing in the machine form of MLSD.
  bool machineListing = false;
};

class TransferOperation : public session::Operation, public session::DataConnectionUser {
public:
  /// Bytes moved per Send on the data connection.
  static constexpr size_t sendChunkSize = 16354;
  /// Capacity offered to each Receive on the data connection.
  static constexpr size_t receiveChunkSize = 256 * 1024;
  /// Bytes one data connection moves per turn of the loop, so that every connection on the
  /// thread gets its turn.
  static constexpr size_t bytesPerTurn = 256 * 1024;
  /// How long an accepted data connection may be silent while it gets ready (a secure
  /// negotiation).
  static constexpr uint32_t acceptReadyMs = 6000;

  TransferOperation(session::Session& session, bool blocking, TransferRequest request);
  ~TransferOperation() override;

  void start() override;
  void onReply(const session::Reply& reply, int32_t answered) override;
  void onControlLost(session::Outcome why) override;
  void onTimeout(session::Outcome why) override;

  /// AbortCommand: ABOR (after the Telnet Synch with UseIpSync), and the data connection closes
  /// at its next step. The status of the ABOR send (0 when it goes out later).
  Status abort();
  /// The data connection is open (AbortCommand sends ABOR only then).
  bool dataConnectionOpen() const;

  void onDataState() override;
  void onDataReceive() override;
  void onDataSend() override;
  void onDataError(int32_t number, const std::string& description) override;
  void onDataAuthenticate(const std::shared_ptr<Certificate>& remote, bool trustedRoot,
                          bool validDate, bool validSignature, bool& valid) override;
  void onConnectionPending() override;
  void abandon() override;
  void onKeepaliveReply(const session::Reply& reply) override;

protected:
  void onEnded() override;

private:
  /// Where the transfer stands.
  enum class Stage {
    Setup,    ///< commands are answered; no data connection yet
    Open,     ///< the data connection was made (connected, accepted); bytes move on it
    Finished, ///< the data connection has closed (or never will) and the teardown has run
  };

  struct Step {
    Status status = 0;
    bool done = false;
    bool more = false; ///< a whole chunk moved, so more can likely move now
  };

  // Setting up (TransferStart.cpp).
  void queuePrelude();
  Status prepareActiveMode();
  void onPassiveReply(const session::Reply& reply);
  void onExtendedPassiveReply(const session::Reply& reply);
  bool fallBackToPassive(const session::Reply& reply);
  void connectBeforeVerb();
  void sendHeldCommands(bool connected);
  void connectOnceVerbSent();
  bool usesExtendedPassive() const;
  bool serverIsIpv6() const;
  Status connectPassive();
  void copySecuritySettings();
  void adoptAccepted();
  void watchAcceptedHandshake(uint32_t afterMs);
  std::string serverAddress() const;

  // Replies (TransferReplies.cpp).
  void onRefusal(const session::Reply& reply, int32_t answered);
  void react(const session::Reply& reply, int32_t answered);
  void onFinalReply(const session::Reply& reply);

  // Moving bytes (TransferData.cpp).
  Step receiveStep();
  Status writeChunk(const uint8_t* bytes, size_t count);
  Step sendStep();
  /// What refilling the pending chunk found.
  enum class Refill : uint8_t { chunk, end, failed };
  Refill refillSendChunk();
  Status sendPending(size_t most);
  void startUploadIfReady();
  void watchUploadConnection();
  void endUpload();
  /// A session that agreed "PROT P" moves no byte on a data connection in the clear: the
  /// transfer fails with mrNoSecurity (0 when the connection may go on). connected: the data
  /// connection is up (else it is about to be made).
  Status refuseClearData(bool connected = false);
  void reportChunkProgress();
  Status failLocally(session::Outcome failure);

  // RateLimit (TransferRate.cpp).
  /// Bytes the data connection may move now, at most want; 0 (with a timer set to go on
  /// later) when the budget is spent.
  size_t allowance(size_t want);
  /// bytes moved on the data connection.
  void spend(size_t bytes);

  // Zero-copy moves between the local file and a data connection in the clear (ZeroCopy.cpp).
  /// The descriptor the next chunk of a download is spliced into, or -1 (it is copied).
  int spliceTarget() const;
  Status spliceChunk(int file, size_t capacity, int32_t* count);
  void chooseFileSend();
  bool refillFileRange();
  Status sendFileRange(size_t most);

  // NOOPs on the control connection while the data connection runs (TransferKeepalive.cpp).
  void keepAliveWhileOpen();
  void sendKeepalive();

  // Zip mode (ZipTransfer.cpp).
  Status screenZipChunk(const uint8_t* bytes, size_t count);
  void rejectZipDownload(bool abortTransfer);
  void settleZipSignature();
  bool zipRejected() const;
  session::Outcome zipRejection() const;
  session::Outcome extractZipDownload();

  // Ending (TransferEnd.cpp).
  void onDataClosed();
  void finishTransfer();
  void releaseEndpoints();
  void completeIfDone();
  bool downloadIsShort(int64_t* expected) const;
  bool placeDownloadedFile();
  void sendAbort();
  void tearDown(session::Outcome outcome);
  /// AbortCommand was called (with or without an ABOR on the wire).
  bool abortPending() const;
  /// How an aborted transfer ends: mrAbort, or the rejection of a zip download.
  session::Outcome abortOutcome() const;

  /// The one place the stage changes.
  void enter(Stage stage) { stage_ = stage; }

  /// The data connection and the listener of this transfer.
  session::DataLink data_;
  TransferRequest request_;
  Stage stage_ = Stage::Setup;
  bool binaryType_ = false;
  /// The server answered the verb with 150 (or 125).
  bool verbAccepted_ = false;
  bool restartSent_ = false;
  /// The passive data connection is being made before REST and the verb, which wait for it.
  bool commandsHeld_ = false;
  /// The final reply to the verb, kept until the data connection has closed.
  bool finalReplyArrived_ = false;
  session::Reply finalReply_;
  /// AbortCommand was called for this transfer; its ABOR waits on a timer after the Synch.
  bool aborting_ = false;
  /// A pass over the data connection runs (PumpScope); its events came again meanwhile.
  class PumpScope;
  bool pumping_ = false;
  bool pumpAgain_ = false;
  uint32_t abortTimer_ = 0;
  uint32_t acceptTimer_ = 0;
  /// The wait for the rate budget: the data connection moves on when it fires.
  uint32_t rateTimer_ = 0;
  Clock::time_point acceptedAt_;
  /// A failure on this side (local file, memory limit, short download); reported when it
  /// happened, and the transfer's outcome.
  session::Outcome localFailure_;

  /// The passive endpoint of the last 227 reply.
  std::string passiveHost_;
  int32_t passivePort_ = 0;
  /// The data connection's last Error event: a failed connect or a broken transfer.
  int32_t dataError_ = 0;
  std::string dataErrorText_;

  int64_t transferCount_ = 0;
  int64_t announcedSize_ = 0;
  LocalFile file_;
  std::string listingBytes_;
  std::vector<uint8_t> readAhead_;
  size_t readAheadBegin_ = 0;
  size_t readAheadEnd_ = 0;
  const uint8_t* pending_ = nullptr;
  size_t pendingSize_ = 0;
  bool firstSendStep_ = true;
  /// The upload has sent its last byte and its end (Close).
  bool halfClosed_ = false;
  /// The upload's data connection closed before its end went out, or not cleanly after it.
  bool uploadCut_ = false;
  /// An upload from the local file goes by sendfile: the next byte's position and the end.
  bool sendsFromFile_ = false;
  int64_t sendOffset_ = 0;
  int64_t sendEnd_ = 0;
  Keepalive keepalive_{session_.loop()};
};

} // namespace kivo::transfer
