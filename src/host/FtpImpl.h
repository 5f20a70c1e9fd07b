// The state behind a kivo::Ftp: its session engine, the hash login and the zip component, and
// how a method runs an operation.
#pragma once

#include "security/HashLogin.h"
#include "session/Operation.h"
#include "session/Session.h"
#include "transfer/TransferOperation.h"
#include "transport/zip/ZipComponent.h"

#include <kivoftp/Ftp.h>

#include <cstdint>
#include <memory>

namespace kivo {

// Members are released in the reverse order of their declaration: the zip component first,
// then the session, which ends what is in flight (a transfer aborts its data connection and
// closes its file) before it lets go of its components.
struct KIVO_LOCAL Ftp::Impl {
  /// Construction (the session with its collection and transport instances), then activation.
  Impl();

  /// Activation: the session's run-time defaults and the default SecretKey.
  void activate();
  /// Type became ftpZip: makes the zip component unless it exists; when it cannot be made, the
  /// diagnostic handler is told and the component stays absent.
  void makeZipComponent();

  security::HashLogin hashLogin;
  session::Session session;
  /// Made the first time Type becomes ftpZip; kept until the object goes.
  std::shared_ptr<transport::ZipComponent> zipComponent;
  int64_t maxExtractSize = 0;
  /// The bounds of MGet's and MPut's tree walks.
  int32_t maxTreeDepth = 64;
  int32_t maxTreeEntries = 1000000;
  /// The transfer started last (the multi-file operations watch it).
  std::weak_ptr<transfer::TransferOperation> transfer;
  /// Starts the upload a request describes, refused and run as Store's (MultiFileAccess).
  kivo::Status storeFile(transfer::TransferRequest request);

  /// TimeOut not 0 (or a lent wait).
  bool blocking() const { return session.blockingMode(); }
  /// 12011 (reported) when a blocking method may not start because another one runs.
  kivo::Status refuseWhileBlocked();
  /// Starts an operation with Blocked held for the call; in blocking operation waits until it
  /// is over (timeoutMs of inactivity, TimeOut by default) and returns its result, else
  /// returns at once with 0 or the failure of its start.
  kivo::Status run(const std::shared_ptr<session::Operation>& operation);
  /// The same with a time-out of its own (counted as the wait's Limit says).
  kivo::Status run(const std::shared_ptr<session::Operation>& operation, int32_t timeoutMs,
                   session::Session::Limit counted = session::Session::Limit::Inactivity);
  /// A wait that blocks also in event-driven operation (the Directory and System properties,
  /// the Restart probe): TimeOut stays as it is, the wait lasts at most 30000 ms.
  kivo::Status runLent(const std::shared_ptr<session::Operation>& operation);
  /// The property operations that send commands take their turn after the operations called
  /// before them (a Login still in flight): a lent wait until those have ended. 12011 while a
  /// blocking method runs.
  kivo::Status awaitTurn();
};

/// Holds Blocked for its lifetime and restores what it found.
class BlockedScope {
public:
  explicit BlockedScope(session::Session& session) : session_(session), was_(session.blocked()) {
    session_.setBlocked(true);
  }
  ~BlockedScope() { session_.setBlocked(was_); }
  BlockedScope(const BlockedScope&) = delete;
  BlockedScope& operator=(const BlockedScope&) = delete;

private:
  session::Session& session_;
  bool was_;
};

} // namespace kivo
