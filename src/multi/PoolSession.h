// PoolSession: one extra session of a transfer pool. Its own Ftp object, run event-driven on
// the caller's thread, logs in with the caller's credentials and settings, enters the caller's
// remote directory, then runs one file's transfer at a time. The transfer's Progress events
// go to the caller's object in the file's turn; Certificate and Authenticate go there at once,
// so that what the application decides for its own connections holds for the pool's too.
#pragma once

#include "host/MultiFileAccess.h"
#include "multi/MultiFileCall.h"
#include "multi/OrderedResults.h"
#include "multi/PoolJob.h"

#include <kivoftp/Ftp.h>
#include <kivoftp/FtpEvents.h>
#include <kivoftp/Variant.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kivo::multi {

class PoolSession : public FtpEvents {
public:
  enum class Stage {
    LoggingIn, ///< the login runs
    Entering,  ///< the change to the caller's directory (or PWD) runs: it shows the login held
    Ready,     ///< waits for a file
    Busy,      ///< a file's transfer runs
    Gone,      ///< refused or lost: the pool is smaller by one
  };

  /// A file whose transfer failed in a way its job tries again later, with its place.
  using Deferred = std::function<void(PoolJob job, OrderedResults::Slot slot, Status status,
                                      std::string reason)>;

  /// changed runs whenever the session has news (an event); the owner then calls update().
  /// deferred takes the files to be tried again later.
  PoolSession(MultiFileCall& call, std::function<void()> changed, Deferred deferred);
  ~PoolSession() override;
  PoolSession(const PoolSession&) = delete;
  PoolSession& operator=(const PoolSession&) = delete;

  /// Starts the login (the caller's settings, Type type), then the change to directory ("":
  /// none).
  void start(const host::MultiFileAccess::Credentials& credentials, int32_t type,
             const std::string& directory);
  /// Moves on once the step in flight has ended: to the next step, to Ready when a file's
  /// transfer ended (the file's report is added then), or to Gone.
  void update();
  Stage stage() const { return stage_; }
  /// Runs a file's transfer (stage Ready); slot is the file's place in the call's results.
  void run(PoolJob job, OrderedResults::Slot slot);
  /// Stops the transfer in flight: AbortCommand, or with hard Abort.
  void abort(bool hard);
  /// Sends QUIT (event-driven); closed() tells when the server has closed.
  void logout();
  bool closed() const;

  void Error(int32_t number, const std::string& description) override;
  void Progress(int32_t ftpCmd, int32_t status, const std::string& reply, int32_t count,
                int32_t size) override;
  void Progress64(int32_t ftpCmd, int32_t status, const std::string& reply, int32_t countLow,
                  int32_t countHigh, int32_t sizeLow, int32_t sizeHigh) override;
  void State() override;
  void Certificate() override;
  void Authenticate(const std::shared_ptr<kivo::Certificate>& remoteCertificate, bool trustedRoot,
                    bool validDate, bool validSignature, bool* valid) override;

private:
  struct Running {
    PoolJob job;
    OrderedResults::Slot slot = 0;
    host::TransferWatch watch;
    /// The text of the last Error event during the transfer.
    std::string reason;
  };
  /// A Progress event waiting for its Progress64.
  struct Pending {
    int32_t ftpCmd = 0;
    int32_t status = 0;
    std::string reply;
    int32_t count = 0;
    int32_t size = 0;
  };

  bool busy() const;
  /// The file's transfer ended with status: its report in its turn, the session Ready or Gone.
  void endJob(Status status, std::string reason);
  void gone();

  MultiFileCall& call_;
  std::function<void()> changed_;
  Deferred deferred_;
  std::unique_ptr<Ftp> ftp_;
  uint32_t cookie_ = 0;
  Stage stage_ = Stage::Gone;
  std::string directory_;
  std::string entered_;
  Variant enteredResult_;
  std::optional<Running> running_;
  std::optional<Pending> pending_;
};

} // namespace kivo::multi
