// CommandQueue: the FIFO of command lines waiting to be sent, on a PooledList.
#pragma once

#include "sock/PooledList.h"

#include <cstdint>
#include <memory>
#include <string>

namespace kivo::session {

/// One command line: its bytes (with CR LF) and its CommandConstants code.
struct QueuedCommand {
  std::string bytes;
  int32_t code = 0;
};

class CommandQueue {
public:
  CommandQueue() : list_(10) {}
  ~CommandQueue() { clear(); }
  CommandQueue(const CommandQueue&) = delete;
  CommandQueue& operator=(const CommandQueue&) = delete;

  void push(QueuedCommand command);
  /// Takes the head; never call on an empty queue.
  QueuedCommand pop();
  bool empty() const { return list_.isEmpty(); }
  size_t size() const { return list_.count(); }
  /// Frees every queued command.
  void clear();

private:
  PooledList list_;
};

} // namespace kivo::session
