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
  /// Nothing further is to start: an abort is pending, or a failure ended the call (the
  /// transfers in flight then end as they would).
  bool stopped() const { return abortPending() || failed(ended_); }
  /// A failure that ends the call (a listing that failed, a local error that every further
  /// file would meet): nothing further is moved and the call returns status with description
  /// recorded. The first one counts.
  void end(Status status, std::string description);
  /// The failure that ends the call (0 when none).
  Status ended() const { return ended_; }
  /// The call's result at its end: 11103 (recorded) after Abort, the failure that ended it
  /// (recorded), else 0.
  Status result();
  /// Records an error of the call itself, without an Error event.
  Status recordError(int32_t code) { return access_.recordError(code); }
  bool walkTree() const { return access_.walkTree(); }
  host::MultiFileAccess& access() { return access_; }

  /// Adds text to FilesTransferred, after what the files met before report; the collection's
  /// FileDetails (when it offers them) get detail.
  void addTransferred(const std::string& text, FileDetail detail = {});
  /// Adds '"name" words' to FileErrors, after what the files met before report; likewise.
  void addFailure(const std::string& name, std::string_view words, FileDetail detail = {});
  /// The order of what the files report, for files whose transfers end later.
  OrderedResults& results() { return results_; }
  /// As addTransferred and addFailure, but at once: for what runs in a file's own turn of
  /// results().
  void writeTransferred(const std::string& text, const FileDetail& detail = {});
  void writeFailure(const std::string& name, std::string_view words, const FileDetail& detail = {});

  /// The bounds of a tree walk (MaxTreeDepth, MaxTreeEntries): a directory deeper than the
  /// depth, or an entry beyond the count, ends the call with mrTreeLimit. counted: entries
  /// met now; false once the call has ended so.
  bool withinDepth(size_t depth, const std::string& where);
  bool countEntries(size_t counted, const std::string& where);

private:
  host::MultiFileAccess access_;
  std::shared_ptr<Strings> transferred_;
  std::shared_ptr<Strings> errors_;
  OrderedResults results_;
  Status ended_ = 0;
  std::string endedText_;
  int32_t maxDepth_;
  int64_t maxEntries_;
  int64_t entries_ = 0;
};

/// The text of a failure a method of this thread just returned: its error record's description
/// when the record is that failure's, else the status's message text.
std::string errorText(Status status);

/// The texts added to FileErrors, after the quoted name.
inline constexpr std::string_view kNotFoundRemote = "Not Found on Remote Host";
inline constexpr std::string_view kLocalCopyExists = "Local Copy Exists, Not Retrieved";
inline constexpr std::string_view kNotRetrieved = "Not Retrieved";
inline constexpr std::string_view kNotFoundLocal = "Not Found (Local)";
inline constexpr std::string_view kNotStored = "Not Stored";

} // namespace kivo::multi
