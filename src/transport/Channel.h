// Channel: the byte pipe between a connection's buffers and its socket. The plain channel
// talks to the socket directly; a TLS channel slots in here without touching the buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kivo::transport {

/// Outcome of one read or write on a channel.
struct IoResult {
  enum Kind { Done, WouldBlock, EndOfStream, Failed };
  Kind kind = Done;
  size_t bytes = 0;  ///< bytes moved (Done)
  int32_t error = 0; ///< ErrorConstants code (Failed)
  /// Done reads only: the read took everything the channel held, so nothing more arrives
  /// without a new readiness event (a plain socket's short read; a TLS channel with no
  /// decrypted bytes left).
  bool drained = false;
  std::string text; ///< what failed, when the channel can say more than the code (Failed)
};

class Channel {
public:
  virtual ~Channel() = default;
  /// Reads at most capacity bytes without blocking.
  virtual IoResult read(uint8_t* buffer, size_t capacity) = 0;
  /// Writes at most size bytes without blocking; urgent sends them as TCP urgent data.
  virtual IoResult write(const uint8_t* data, size_t size, bool urgent) = 0;
  /// Ends the sending direction (the peer reads end of stream once the sent data is through).
  /// False when it could not finish yet: call it again once the socket is writable.
  virtual bool shutdownSend() = 0;
  /// The socket that zero-copy moves (splice, sendfile) may use, bypassing the channel; -1
  /// when every byte has to pass through the channel (TLS).
  virtual int zeroCopySocket() const { return -1; }
};

} // namespace kivo::transport
