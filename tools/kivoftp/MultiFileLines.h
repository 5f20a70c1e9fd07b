// The lines kivoftp's mget and mput print: one per file and a summary.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kivoftp {

/// One text of a multi-file call's FileErrors, taken apart.
struct FileFailure {
  std::string name;       ///< the name between the double quotes
  std::string reason;     ///< what happened, as the tool says it
  bool skipped = false;   ///< nothing was wrong with a file: it was kept or not there
  bool unmatched = false; ///< a pattern that matched nothing on the server
};

/// Splits '"NAME" Words' into the name and the reason; a local copy kept and a pattern that
/// matched nothing count as skipped, other texts as failed. why (the server's reply or the
/// local error, on one line) follows the reason of a failed file.
FileFailure describeFailure(std::string_view text, std::string_view why = "");

/// "get NAME (N bytes)" or "put NAME (N bytes)".
std::string transferredLine(std::string_view verb, std::string_view name, int64_t bytes);
/// "skipped NAME: REASON" or "failed NAME: REASON".
std::string failureLine(const FileFailure& failure);

/// What a whole mget or mput did.
struct MultiFileTotals {
  int64_t transferred = 0;
  int64_t skipped = 0;
  int64_t failed = 0;
  int64_t bytes = 0;
  double seconds = 0;
  /// The patterns that matched nothing on the server.
  std::vector<std::string> unmatched;
};

/// "N transferred, N skipped, N failed, BYTES in T s".
std::string summaryLine(const MultiFileTotals& totals);

/// The Source text for a list of patterns: each in double quotes when it holds a blank. Empty
/// when a pattern holds a double quote, which the Source text cannot carry.
std::string sourceText(const std::vector<std::string>& patterns);

} // namespace kivoftp
