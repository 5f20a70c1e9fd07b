// FakeChannel: a Channel that wraps a connection's real one and misbehaves on purpose: it fails
// the Nth read or write, cuts reads short, or stalls, so that faults below the socket can be
// shown. ChannelFaultScope puts it under the connections a thread makes, by their number.
#pragma once

#include "transport/Channel.h"
#include "transport/ConnectSeam.h"

#include <kivoftp/Constants.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace kivo::test {

/// What a fake channel does wrong; the defaults do nothing wrong.
struct ChannelFaults {
  /// The read that fails with error, counted from 0 among the reads that find bytes (so that
  /// reads finding nothing do not count); -1 for none.
  int failReadAt = -1;
  /// The write (counted from 0) that fails with error; -1 for none.
  int failWriteAt = -1;
  int32_t error = mrConnectionReset;
  /// Every read returns at most this many bytes (0: as many as asked for).
  size_t maxReadBytes = 0;
  /// Reads after this many have found bytes find nothing, as if the peer went silent; -1 for
  /// none.
  int stallReadsFrom = -1;
  /// Zero-copy moves may bypass the fake (they then see none of its faults).
  bool passZeroCopy = false;
};

class FakeChannel : public transport::Channel {
public:
  FakeChannel(std::unique_ptr<transport::Channel> real, ChannelFaults faults)
      : real_(std::move(real)), faults_(faults) {}

  transport::IoResult read(uint8_t* buffer, size_t capacity) override {
    if (faults_.stallReadsFrom >= 0 && reads_ >= faults_.stallReadsFrom) {
      transport::IoResult nothing;
      nothing.kind = transport::IoResult::WouldBlock;
      return nothing;
    }
    const bool cut = faults_.maxReadBytes > 0 && capacity > faults_.maxReadBytes;
    transport::IoResult io = real_->read(buffer, cut ? faults_.maxReadBytes : capacity);
    if (io.kind != transport::IoResult::Done) return io;
    if (reads_++ == faults_.failReadAt) return failure();
    // A read cut short says nothing about what is left behind it.
    if (cut) io.drained = false;
    return io;
  }

  transport::IoResult write(const uint8_t* data, size_t size, bool urgent) override {
    if (writes_++ == faults_.failWriteAt) return failure();
    return real_->write(data, size, urgent);
  }

  bool shutdownSend() override { return real_->shutdownSend(); }
  int zeroCopySocket() const override {
    return faults_.passZeroCopy ? real_->zeroCopySocket() : -1;
  }

private:
  transport::IoResult failure() const {
    transport::IoResult io;
    io.kind = transport::IoResult::Failed;
    io.error = faults_.error;
    return io;
  }

  std::unique_ptr<transport::Channel> real_;
  ChannelFaults faults_;
  int reads_ = 0;
  int writes_ = 0;
};

/// For its lifetime, the connections the calling thread makes get fake channels: the one made
/// as number n (counted from 0, control and data connections alike) with plan(n).
class ChannelFaultScope {
public:
  using Plan = std::function<ChannelFaults(int connection)>;

  explicit ChannelFaultScope(Plan plan) {
    transport::setChannelWrapper(
        [plan = std::move(plan), count = 0](std::unique_ptr<transport::Channel> real) mutable {
          return std::make_unique<FakeChannel>(std::move(real), plan(count++));
        });
  }
  ~ChannelFaultScope() { transport::setChannelWrapper(nullptr); }
  ChannelFaultScope(const ChannelFaultScope&) = delete;
  ChannelFaultScope& operator=(const ChannelFaultScope&) = delete;
};

} // namespace kivo::test
