// PlainChannel: a Channel straight over a non-blocking TCP socket.
#pragma once

#include "transport/Channel.h"

#include <chrono>

namespace kivo::transport {

class PlainChannel final : public Channel {
public:
  using Clock = std::chrono::steady_clock;

  /// Uses socket (not owned: the connection closes it). *received (when given) takes the time
  /// of every read that brings bytes or the peer's end: what a time-out measures silence by.
  explicit PlainChannel(int socket, Clock::time_point* received = nullptr)
      : socket_(socket), received_(received) {}

  IoResult read(uint8_t* buffer, size_t capacity) override;
  IoResult write(const uint8_t* data, size_t size, bool urgent) override;
  bool shutdownSend() override;
  int zeroCopySocket() const override { return socket_; }

private:
  int socket_;
  Clock::time_point* received_;
};

} // namespace kivo::transport
