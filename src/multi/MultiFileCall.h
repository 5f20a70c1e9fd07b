// MultiFileCall: what an MGet or MPut call sets up for its length and undoes on every way out:
// muted Error events, lent connection time-outs, and the two result collections, whose texts
// go in in the order the files were met.
#pragma once

#include "host/MultiFileAccess.h"
#include "multi/OrderedResults.h"

#include <kivoftp/Ftp.h>
#include <kivoftp/Status.h>
#include <kivoftp/Strings.h>
#include <kivoftp/Variant.h>

#include <memory>
#include <string>
#include <string_view>

namespace kivo::multi {

class MultiFileCall {
public:
  /// Clears a pending AbortCommand and mutes Error events until the call ends.
  explicit MultiFileCall(Ftp& ftp);
  /// Unmutes Error events.
  ~MultiFileCall();
  MultiFileCall(const MultiFileCall&) = delete;
  MultiFileCall& operator=(const MultiFileCall&) = delete;

  /// Takes the two collection arguments: missing, or Strings objects (another object or a null
  /// one counts as none). followReference: a reference to a Variant stands for that Variant
  /// (MPut's FilesTransferred). 12003 or 12004 (recorded) for any other value.
  Status resolveCollections(const Variant& transferred, const Variant& errors,
                            bool followReference);

  /// AbortCommand or Abort was called since the call began.
  bool abortPending() const;
  /// The call's result at its end: 11103 (recorded) after Abort, else 0.
  Status result();
  /// Records an error of the call itself, without an Error event.
  Status recordError(int32_t code) { return access_.recordError(code); }
  bool walkTree() const { return access_.walkTree(); }
  host::MultiFileAccess& access() { return access_; }

  /// Adds text to FilesTransferred, after what the files met before report.
  void addTransferred(const std::string& text);
  /// Adds '"name" words' to FileErrors, after what the files met before report.
  void addFailure(const std::string& name, std::string_view words);
  /// The order of what the files report, for files whose transfers end later.
  OrderedResults& results() { return results_; }
  /// As addTransferred and addFailure, but at once: for what runs in a file's own turn of
  /// results().
  void writeTransferred(const std::string& text);
  void writeFailure(const std::string& name, std::string_view words);

private:
  host::MultiFileAccess access_;
  std::shared_ptr<Strings> transferred_;
  std::shared_ptr<Strings> errors_;
  OrderedResults results_;
};

/// The texts added to FileErrors, after the quoted name.
inline constexpr std::string_view kNotFoundRemote = "Not Found on Remote Host";
inline constexpr std::string_view kLocalCopyExists = "Local Copy Exists, Not Retrieved";
inline constexpr std::string_view kNotRetrieved = "Not Retrieved";
inline constexpr std::string_view kNotFoundLocal = "Not Found (Local)";
inline constexpr std::string_view kNotStored = "Not Stored";

} // namespace kivo::multi
