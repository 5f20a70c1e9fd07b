// TraceWriter: the line trace of a connection's traffic, to a file and/or a callback, with
// secrets masked ("PASS" arguments and the proxy password). Sent bytes are split into lines
// here; received replies come whole, as the reader of the connection framed them.
#pragma once

#include "common/Secret.h"

#include <kivoftp/Status.h>
#include <kivoftp/Variant.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace kivo::transport {

class TraceWriter {
public:
  using Callback = std::function<void(const std::string& line)>;

  struct Options {
    bool send = true;
    bool receive = true;
    std::string sendPrompt = "> ";
    std::string receivePrompt = "< ";
    bool raw = false;         ///< keep each line's own terminator bytes
    bool displayIp = false;   ///< prefix the peer's address (raw trace)
    bool displayTime = false; ///< prefix the local time (raw trace)
  };

  TraceWriter() = default;
  ~TraceWriter();
  TraceWriter(const TraceWriter&) = delete;
  TraceWriter& operator=(const TraceWriter&) = delete;

  /// Starts tracing to the file named by result (a string), or stops the file trace when it
  /// is empty or missing. mrInvalidParam1 for other kinds, mrFile when it cannot be opened.
  Status configure(const Variant& result, const Options& options);
  /// Receives every traced line as well (nullptr to stop).
  void setCallback(Callback callback);
  /// A secret that must never appear in the trace (the proxy password).
  void setSecret(std::string_view secret) { secret_.assign(secret); }
  /// Peer address shown by a raw trace with displayIp.
  void setPeer(std::string address) { peer_ = std::move(address); }

  void sent(const uint8_t* data, size_t size, bool secret = false) {
    if (secret)
      sentSecret(data, size);
    else
      feed(data, size);
  }
  /// One received reply as framed by its reader: its lines, each with its terminator.
  void receivedReply(std::string_view reply);
  /// A line of the client's own between the traffic (a step change of an exchange): "-- "
  /// and text, whichever directions are traced.
  void note(std::string_view text);

  /// Anything is traced (a file or a callback).
  bool active() const { return file_ >= 0 || callback_ != nullptr; }

  /// Masks a traced line: the argument of a "PASS" command and every occurrence of secret.
  static std::string mask(std::string line, std::string_view secret);

private:
  /// The sent line not ended yet.
  struct Outgoing {
    std::string partial;
    bool insidePass = false; ///< the rest of an over-long "PASS" line is being dropped
  };

  /// Splits sent bytes into lines (a line that never ends in pieces) and writes them.
  void feed(const uint8_t* data, size_t size);
  /// A secret line: only its first word is traced, followed by "****".
  void sentSecret(const uint8_t* data, size_t size);
  void emit(std::string line, bool outgoing);
  /// Writes one line, prompt included, to the callback and the file.
  void write(const std::string& prompt, const std::string& line);
  void closeFile();

  int file_ = -1;
  Options options_;
  Callback callback_;
  Secret secret_;
  std::string peer_;
  Outgoing outgoing_;
};

} // namespace kivo::transport
