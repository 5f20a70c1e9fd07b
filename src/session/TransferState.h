// TransferState: the fields of the running data transfer, shared by the session engine (which
// reads them in its reply reactions) and the transfer layer (which drives the transfer).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kivo::session {

/// What the running (or last) transfer moves.
enum class TransferKind : int32_t { none = 0, retrieve = 1, store = 2, listing = 3 };

/// Idle values are the defaults; reset() brings them back (activation, a new transfer).
struct TransferState {
  TransferKind transferKind = TransferKind::none;
  /// The endpoint is a local file named localFileName.
  bool usesLocalFile = false;
  std::string localFileName;
  /// Descriptor of the open local file; -1 between transfers.
  int localFile = -1;
  /// Restart offset; 0 = none.
  int64_t restartMarker = 0;
  /// True only while a Receive on the data connection runs; mutes Error events and the
  /// ftpError progress of refusals.
  bool receivingData = false;
  /// Raw listing bytes not yet converted, and the listing text collected so far.
  std::vector<uint8_t> listingBytes;
  std::string listingText;
  /// Expected total bytes (0 = unknown) and bytes moved so far.
  int64_t transferSize = 0;
  int64_t transferCount = 0;
  /// Set by AbortCommand; cleared when a transfer starts.
  bool abortRequested = false;
  /// Event-driven operation: the final reply came while the data connection was still open;
  /// its text waits in pendingCompletionReply until the connection closes.
  bool completionPending = false;
  std::string pendingCompletionReply;

  /// Representation the server is believed to hold (Type, FileStructure, TransferMode values);
  /// set by the 200 replies to TYPE, STRU, MODE and reset to 0 by Login.
  int32_t lastSentType = 0;
  int32_t lastSentStructure = 0;
  int32_t lastSentMode = 0;

  /// Passive endpoint from the last 227 reply.
  std::string passiveHost;
  int32_t passivePort = 0;
  /// LocalDataPort text and the port range parsed from it; nextDataPort survives transfers.
  std::string localDataPort;
  int32_t dataPortLow = 0;
  int32_t dataPortHigh = 0;
  int32_t nextDataPort = 0;
  /// Set once an active-mode transfer was prepared; never cleared.
  bool activeModeUsed = false;

  /// Zip download checks.
  bool zipChecked = false;
  bool zipFailed = false;
};

} // namespace kivo::session
