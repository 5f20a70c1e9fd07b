// PlainChannel: a Channel straight over a non-blocking TCP socket.
#pragma once

#include "transport/Channel.h"

namespace kivo::transport {

class PlainChannel final : public Channel {
public:
  /// Uses socket (not owned: the connection closes it).
  explicit PlainChannel(int socket) : socket_(socket) {}

  IoResult read(uint8_t* buffer, size_t capacity) override;
  IoResult write(const uint8_t* data, size_t size, bool urgent) override;
  bool shutdownSend() override;
  int zeroCopySocket() const override { return socket_; }

private:
  int socket_;
};

} // namespace kivo::transport
