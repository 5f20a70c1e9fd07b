// MultiFileAccess: the engine state of an Ftp object that the URL and multi-file operations
// read and set beside the public methods they are built from.
#pragma once

#include "common/Secret.h"

#include <kivoftp/Certificate.h>
#include <kivoftp/Ftp.h>
#include <kivoftp/Status.h>

#include <cstdint>
#include <memory>
#include <string>

namespace kivo::session {
class Operation;
}

namespace kivo::host {

/// A transfer that a Retrieve or Store started, to learn when it ends and how.
class TransferWatch {
public:
  /// Whether there is such a transfer.
  bool valid() const { return operation_ != nullptr; }
  bool ended() const;
  /// What the transfer ended with (0: its final reply came).
  Status result() const;

private:
  friend class MultiFileAccess;
  std::shared_ptr<const session::Operation> operation_;
};

/// Engine state of an Ftp object that the URL and multi-file operations read and set.
class MultiFileAccess {
public:
  explicit MultiFileAccess(Ftp& ftp);
  /// Mutes Error events while set.
  void setMultiFileRunning(bool running);
  /// AbortCommand was called (cleared by a new transfer).
  bool abortRequested() const;
  void clearAbortRequested();
  /// Abort was called (cleared by Login).
  bool hardAborted() const;
  /// Records the error for the thread without an Error event; returns the failure result.
  Status recordError(int32_t code);
  /// As recordError, with the description given.
  Status recordError(int32_t code, const std::string& description);
  /// Puts Directory (a CWD that waits for its reply); a refusal fires neither the Error event
  /// nor the refusal's Progress: a test whose failure is no failure.
  Status tryDirectory(const std::string& directory);
  /// Uploads the local file path to remote, taking path as a file's name whatever its length
  /// (Store takes a longer text as the bytes to send). mrFile when it is no readable file.
  /// Type ftpZip: Store itself.
  Status storeFile(const std::string& remote, const std::string& path);
  /// The WalkTree property.
  bool walkTree() const;
  void setWalkTree(bool walk);
  /// The Parallel property.
  int32_t parallel() const;
  void setParallel(int32_t files);
  /// The remote directory when it is known without asking the server (false when a PWD would
  /// be needed).
  bool knownDirectory(std::string* out) const;
  /// The Retries and RetryDelay properties.
  int32_t retries() const;
  int32_t retryDelay() const;
  void setRetries(int32_t retries);
  void setRetryDelay(int32_t ms);
  /// The MaxTreeDepth and MaxTreeEntries properties.
  int32_t maxTreeDepth() const;
  int32_t maxTreeEntries() const;
  void setMaxTreeDepth(int32_t levels);
  void setMaxTreeEntries(int32_t entries);

  /// The server and credentials of the last Login, the user as it was given (without the
  /// "@host" an FTP-level proxy chain adds). Wiped when destroyed.
  struct Credentials {
    std::string host;
    int32_t port = 0;
    std::string user;
    Secret password;
    Secret account;
  };
  void copyCredentials(Credentials* out) const;
  /// Gives another (new, closed) object this one's settings for an extra session of a pool:
  /// every stored property, the proxy, the security settings, trusted roots and client
  /// certificate, the zip mode's extract limit, the data connection's chunk sizes and the
  /// active-mode port range. The other object runs
  /// event-driven (TimeOut 0), its ReplyTimeOut this one's TimeOut (0 when that has no limit).
  void configurePooled(Ftp& pooled) const;
  /// Extra sessions can log in as this one: not with a hash login, whose key and mask state
  /// stay with this object.
  bool poolCanLogIn() const;
  /// Gives another object this one's client certificate.
  void copyCertificate(Ftp& pooled) const;

  /// Fires this object's events at its receivers (for transfers an extra session makes on its
  /// behalf).
  void fireProgress(int32_t ftpCmd, int32_t status, const std::string& reply, int32_t count,
                    int32_t size);
  void fireProgress64(int32_t ftpCmd, int32_t status, const std::string& reply, int32_t countLow,
                      int32_t countHigh, int32_t sizeLow, int32_t sizeHigh);
  void fireRetrying(const std::string& what, const std::string& reason, int32_t attempt,
                    int32_t attempts, int32_t delayMs);
  void fireCertificate();
  void fireAuthenticate(const std::shared_ptr<Certificate>& remote, bool trustedRoot,
                        bool validDate, bool validSignature, bool* valid);

  /// The transfer the last Retrieve or Store of this object started (invalid when none).
  TransferWatch startedTransfer() const;

private:
  Ftp& ftp_;
};

} // namespace kivo::host
