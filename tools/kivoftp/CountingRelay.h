// CountingRelay: standard input (a pipe, a terminal) passed on to an upload through a pipe of
// the tool's, counting the bytes, so that the size check after the upload knows how many were
// sent.
#pragma once

#include "Parsed.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

namespace kivoftp {

class CountingRelay {
public:
  /// Starts relaying from fd (borrowed) on a thread of its own.
  static Parsed<std::shared_ptr<CountingRelay>> start(int fd);
  /// Stops the relay (see finish()).
  ~CountingRelay();
  CountingRelay(const CountingRelay&) = delete;
  CountingRelay& operator=(const CountingRelay&) = delete;

  /// The end the upload reads (closed by finish()).
  int readEnd() const { return read_; }
  /// Stops relaying and waits for the thread: the bytes relayed, all of them once the upload
  /// has read to the end; -1 when the input or the pipe failed on the way.
  int64_t finish();

private:
  CountingRelay(int from, int read, int write, int wake, int woken);
  void run();

  int from_;
  int read_;
  int write_;
  int wake_;  ///< written by finish() to end a read that waits
  int woken_; ///< what the relay polls beside the input
  std::atomic<int64_t> count_{0};
  std::atomic<bool> failed_{false};
  std::thread thread_;
  bool finished_ = false;
};

} // namespace kivoftp
