// ZipResult: the outcome of a zip or stream component call, with the text of a failure.
#pragma once

#include <kivoftp/Constants.h>
#include <kivoftp/Status.h>

#include <string>
#include <utility>

namespace kivo::transport {

/// 0 or a failure status, and for a failure the text that describes it.
struct ZipResult {
  Status status = kOk;
  std::string text;

  bool ok() const { return !failed(status); }
};

/// A failure with error 14001 (zipError) and its own text.
inline ZipResult zipFailure(std::string text) {
  return {makeError(zipError), std::move(text)};
}

/// Text of a name taken from an archive or the file system, safe to put into an error text:
/// control bytes become '?', and a long name is cut.
std::string printableName(const std::string& name);
/// printableName in double quotes.
inline std::string quotedName(const std::string& name) {
  return "\"" + printableName(name) + "\"";
}

} // namespace kivo::transport
