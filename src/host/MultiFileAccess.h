// MultiFileAccess: the engine state of an Ftp object that the URL and multi-file operations
// read and set beside the public methods they are built from.
#pragma once

#include <kivoftp/Ftp.h>
#include <kivoftp/Status.h>

#include <cstdint>

namespace kivo::host {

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
  /// The WalkTree property.
  bool walkTree() const;
  void setWalkTree(bool walk);

private:
  Ftp& ftp_;
};

} // namespace kivo::host
